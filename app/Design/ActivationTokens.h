#pragma once

#include <QByteArray>
#include <memory>

namespace kestrove {

// The tokens that let a program the user starts bring its window to the
// front under Wayland: the compositor's activation tokens, asked for when the
// user acts. The display's own are in use unless a test puts a source of its
// own in place with `ActivationTokens::Use`.
class ActivationTokens {
public:
    // A token on its way.
    class Pending {
    public:
        virtual ~Pending() = default;
        // The token, waiting a moment for the compositor's answer (on the
        // launch's worker); empty when it gave none.
        virtual QByteArray token() = 0;
    };

    virtual ~ActivationTokens() = default;
    // The source in use.
    static ActivationTokens& shared();

    // Puts a source in place of the one in use while it lives.
    class Use {
    public:
        explicit Use(ActivationTokens& tokens);
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

    private:
        ActivationTokens* m_previous;
    };

    // Asks for a token for a program the user starts now, naming the window
    // they acted in and their latest input, without waiting for it. Null
    // where the display has no such tokens (X11, where the startup id
    // serves); under Wayland a pending token, which comes to nothing where
    // the compositor doesn't hand them out, or when asked off the main
    // thread (which can't name the window).
    virtual std::shared_ptr<Pending> ask();
};

} // namespace kestrove
