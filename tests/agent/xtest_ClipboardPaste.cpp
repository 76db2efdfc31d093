// A secret on a real X clipboard, pasted by another program (xclip): serving the paste leaves no
// copy of the text in this program's memory outside its locked buffers.
#include "foundation/uSecureString.h"
#include "tests/support/HeapScan.h"
#include "ui/uClipboardBackend.h"

#include <QEventLoop>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace lm {
namespace {

// The event loop runs meanwhile: it is this program that answers xclip's request.
QByteArray Paste(const char* target)
{
    QProcess process;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    process.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", target});
    loop.exec();
    return process.readAllStandardOutput();
}

// A password made for the run, in locked memory only: built on the stack, which the scan leaves
// out, and wiped there.
ISecureStringW NewSecret(qsizetype length)
{
    char16_t text[2000];
    length = std::min<qsizetype>(length, std::size(text));
    for (qsizetype i = 0; i < length; ++i)
        text[i] = char16_t(u'A' + QRandomGenerator::system()->bounded(26));
    ISecureStringW secret = NewSecureStringW(QStringView(text, length));
    std::fill(std::begin(text), std::end(text), u'\0');
    return secret;
}

TEST(X11SecretPaste, APasteByAnotherProgramLeavesNoCopyOutsideLockedMemory)
{
    if (!test::kHeapScanUsable)
        GTEST_SKIP() << "the heap scan does not run under AddressSanitizer";
    if (QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty())
        GTEST_SKIP() << "xclip is missing";
    TQtClipboardBackend clipboard;
    // Each target a paste may ask for.
    for (const char* target : {"UTF8_STRING", "STRING", "TEXT", "text/plain"})
        for (const qsizetype length : {24, 2000}) {
            SCOPED_TRACE(target);
            SCOPED_TRACE(length);
            const ISecureStringW secret = NewSecret(length);
            // Read from locked memory into the needles, which the scan leaves out.
            const QByteArray utf16(reinterpret_cast<const char*>(secret->View().utf16()),
                                   secret->Length() * 2);
            const QByteArray utf8 = secret->View().toUtf8();
            ASSERT_TRUE(clipboard.SetText(secret->View(), true));
            const int placed = test::CopiesInUnlockedMemory(utf8) + test::CopiesInUnlockedMemory(utf16);
            ASSERT_EQ(Paste(target), utf8);
            const int pasted = test::CopiesInUnlockedMemory(utf8) + test::CopiesInUnlockedMemory(utf16);
            ASSERT_EQ(Paste(target), utf8);
            const int twice = test::CopiesInUnlockedMemory(utf8) + test::CopiesInUnlockedMemory(utf16);
            std::printf("%s, %lld characters: copies outside locked memory: %d placed, %d after a paste, %d "
                        "after two\n",
                        target, static_cast<long long>(length), placed, pasted, twice);
            EXPECT_EQ(placed, 0);
            EXPECT_EQ(pasted, 0);
            EXPECT_EQ(twice, 0);
            ASSERT_TRUE(clipboard.Clear());
        }
}

} // namespace
} // namespace lm
