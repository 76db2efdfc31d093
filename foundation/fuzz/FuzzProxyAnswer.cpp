// A proxy script's answer, whatever the script returned: an accepted answer names a host that
// is usable as one (no blanks, separators or user part) and a port of digits from 1 to 65535,
// and a refused one leaves both empty.
#include "foundation/VqProxy.h"
#include "foundation/uProxy.h"
#include "platform/win/fuzz/FuzzCheck.h"

namespace {

bool IsUsableHost(const QString& host)
{
    if (host.isEmpty())
        return false;
    for (QChar c : host)
        if (c <= u' ' || c == u';' || c == u'@' || c == u'/' || c == QChar(0x7f))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView answer = lm::FuzzBytes(data, size);
    QString host = QStringLiteral("old"), port = QStringLiteral("old");
    if (!lm::ParseProxyAnswer(answer, host, port)) {
        LM_FUZZ_CHECK(host.isEmpty() && port.isEmpty());
        return 0;
    }
    LM_FUZZ_CHECK(IsUsableHost(host));
    LM_FUZZ_CHECK(!port.isEmpty() &&
                  std::all_of(port.begin(), port.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }));
    LM_FUZZ_CHECK(port.toInt() >= 1 && port.toInt() <= 65535);
    // What was accepted is accepted again as the address it names.
    QString again, againPort;
    LM_FUZZ_CHECK(lm::SplitProxyAddress(host.contains(u':') && !host.startsWith(u'[')
                                            ? u'[' + host + QStringLiteral("]:") + port
                                            : host + u':' + port,
                                        again, againPort));
    LM_FUZZ_CHECK(againPort == port);
    return 0;
}
