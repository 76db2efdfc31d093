// The native-messaging host a browser starts for the extension: standard input and output to
// the agent's pipe of this session. The browser's arguments (origin, window) are not needed.
#include "external/nmhost/uNMHost.h"
#include "platform/components/SecretMemory.h"

#include <csignal>
#include <unistd.h>

int main()
{
    // The messages it relays carry logins: no core file, and no reading of its memory once the
    // agent has looked at it.
    lm::ProtectProcessSecretsAfterPeerCheck();
    // A browser that closes its end must not kill the host mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    lm::TNMHost host(lm::TNMHost::SessionPipeName(), STDIN_FILENO, STDOUT_FILENO,
                     [](bool readable) { lm::SetReadableByOwnUser(readable); });
    return host.Run();
}
