#pragma once

#include "Design/ActivationTokens.h"

#include <QByteArray>
#include <memory>
#include <utility>

namespace kestrove::test {

// Tokens as a Wayland compositor hands them out: the one given, or none
// (a compositor without activation tokens). Put in place with
// ActivationTokens::Use.
class GivenTokens final : public ActivationTokens {
public:
    explicit GivenTokens(QByteArray token) : m_token(std::move(token)) {}
    std::shared_ptr<Pending> ask() override {
        struct Given final : Pending {
            QByteArray text;
            QByteArray token() override { return text; }
        };
        auto given = std::make_shared<Given>();
        given->text = m_token;
        return given;
    }

private:
    QByteArray m_token;
};

} // namespace kestrove::test
