#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kestrove {

// Base of every error type of ours. `description()` is the sentence shown to
// the user; `what()` is the same text in UTF-8 for logs and test output.
class Error : public std::exception {
public:
    ~Error() override = default;
    virtual QString description() const = 0;
    const char* what() const noexcept override {
        if (m_what.empty()) {
            try {
                m_what = description().toStdString();
            } catch (...) {
                return "kestrove::Error";
            }
        }
        return m_what.c_str();
    }

private:
    mutable std::string m_what;
};

} // namespace kestrove
