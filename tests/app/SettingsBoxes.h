#pragma once

#include "App/SettingsPage.h"
#include "common/TestSupport.h"

#include <QCheckBox>
#include <QTabWidget>
#include <QTest>

namespace kestrove::test {

// The Settings check box of that name, its tab shown, once it can be used
// (boxes whose state is read off the window's thread start disabled); none
// when the view has no such box or it never becomes usable.
inline QCheckBox* usableSettingsBox(SettingsView& view, const char* name) {
    auto* box = view.findChild<QCheckBox*>(QString::fromLatin1(name));
    if (!box) return nullptr;
    if (auto* tabs = view.findChild<QTabWidget*>())
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->widget(i)->isAncestorOf(box)) tabs->setCurrentIndex(i);
    return waitFor([&] { return box->isEnabled(); }) ? box : nullptr;
}

// Clicks the box as the user does and waits until it can be used again
// (its change made, or taken back).
inline bool clickSettingsBox(QCheckBox* box) {
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    return waitFor([&] { return box->isEnabled(); });
}

} // namespace kestrove::test
