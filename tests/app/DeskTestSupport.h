#pragma once

#include "Support/Desk.h"

#include <QList>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>

namespace kestrove::test {

// A desk that counts beeps, notes the questions of the file chooser and the
// files opened, and answers the chooser from a queue (cancelled when empty)
// or from `answer`. In use while it lives.
class AnsweringDesk : public Desk {
public:
    AnsweringDesk() : m_use(*this) {}

    int beeps = 0;
    QList<FileQuestion> asked;
    std::deque<QList<QUrl>> answers;
    // Answers in place of the queue when set.
    std::function<QList<QUrl>(const FileQuestion& question)> answer;
    // The save questions asked, answered from `saveAnswers` (cancelled when empty).
    QList<SaveQuestion> savesAsked;
    std::deque<QUrl> saveAnswers;
    QList<QUrl> opened;
    QList<QUrl> links;
    QList<QUrl> dragged;

    QStringList askedTitles() const {
        QStringList titles;
        for (const FileQuestion& question : asked) titles.append(question.title);
        return titles;
    }

    void beep() override { ++beeps; }
    QList<QUrl> choose(const FileQuestion& question) override {
        asked.append(question);
        if (answer) return answer(question);
        if (answers.empty()) return {};
        QList<QUrl> next = answers.front();
        answers.pop_front();
        return next;
    }
    QUrl chooseSave(const SaveQuestion& question) override {
        savesAsked.append(question);
        if (saveAnswers.empty()) return {};
        const QUrl next = saveAnswers.front();
        saveAnswers.pop_front();
        return next;
    }
    void open(const QUrl& url) override { opened.append(url); }
    void openLink(const QUrl& link) override { links.append(link); }
    void drag(QWidget*, const QList<QUrl>& urls, const QPixmap&) override { dragged.append(urls); }

private:
    Desk::Use m_use;
};

} // namespace kestrove::test
