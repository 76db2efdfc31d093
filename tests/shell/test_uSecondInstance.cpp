#include "foundation/uShellServices.h"
#include "platform/win/WinTextPassing.h"
#include "shell/uCommandLine.h"
#include "shell/uSecondInstance.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace lm {
namespace {

// The windows of a running instance as a second start would find them, with what they got.
class TFakeLink : public ILmInstanceLink
{
  public:
    HWND FindWindow(const QString& className) override
    {
        return Windows.contains(className) ? HWND(std::uint32_t(Windows.indexOf(className) + 1)) : HWND{};
    }
    ATOM PackText(QByteArrayView text) override
    {
        Packed = text.toByteArray();
        return AtomFails ? 0 : 0xC001;
    }
    LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) override
    {
        const QString target = Windows.value(int(window.Value()) - 1);
        Sent << QStringLiteral("%1 %2 %3 %4").arg(target).arg(msg, 0, 16).arg(wParam).arg(lParam, 0, 16);
        return msg == WM_LM_ARGUMENT ? ArgumentAnswer : 0;
    }

    QStringList Windows;
    bool AtomFails = false;
    LRESULT ArgumentAnswer = 1;
    QByteArray Packed;
    QStringList Sent;
};

TEST(SecondInstance, HandOverRules)
{
    const QString main = QString::fromLatin1(MainWindowClass);
    const QString welcome = QString::fromLatin1(WelcomeClass);
    const QString dropbox = QString::fromLatin1(DropboxDetectedClass);
    // clang-format off
    const struct { quint8 kind; const char* text; QStringList windows; bool atomFails; LRESULT answer; QStringList sent; } cases[] = {
        // a vault taken: argument first, then show
        {akVault,  "/v.lmvault", {main}, false, 1, {"TFrmLmMain 8012 10 c001", "TFrmLmMain 8003 0 0"}},
        // a vault refused: only the first existing window is shown
        {akVault,  "/v.lmvault", {main, welcome}, false, 0, {"TFrmLmMain 8012 10 c001", "TFrmLmWelcome 8003 0 0"}},
        // links, items, searches and help: show first, then the argument, whatever the answer
        {akLinks,  "https://a", {main}, false, 0, {"TFrmLmMain 8003 0 0", "TFrmLmMain 8012 9 c001"}},
        {akItem,   "0123456789ABCDEF0123456789ABCDEF", {main}, false, 0, {"TFrmLmMain 8003 0 0", "TFrmLmMain 8012 32 c001"}},
        {akSearch, "lockmere://search/x", {main}, false, 0, {"TFrmLmMain 8003 0 0", "TFrmLmMain 8012 19 c001"}},
        {akHelp,   "lockmere-help://", {main}, false, 0, {"TFrmLmMain 8003 0 0", "TFrmLmMain 8012 16 c001"}},
        // no argument: only a show, Dropbox prompt before welcome before main
        {akNone,   "", {main, welcome, dropbox}, false, 1, {"TFrmDropboxDetected 8003 0 0"}},
        {akNone,   "", {main, welcome}, false, 1, {"TFrmLmWelcome 8003 0 0"}},
        // an argument but no main window: the prompt is raised
        {akSearch, "lockmere://search/x", {dropbox}, false, 0, {"TFrmDropboxDetected 8003 0 0"}},
        // the text cannot be packed
        {akSearch, "lockmere://search/x", {main}, true, 0, {"TFrmLmMain 8003 0 0"}},
        // nobody runs
        {akLinks,  "https://a", {}, false, 0, {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        TFakeLink link;
        link.Windows = c.windows;
        link.AtomFails = c.atomFails;
        link.ArgumentAnswer = c.answer;
        HandOverToFirstInstance(c.kind, NewSecureStringW(QString::fromLatin1(c.text)), link);
        EXPECT_EQ(link.Sent, c.sent) << int(c.kind) << " " << c.text;
    }
}

TEST(SecondInstance, TextTravelsAsUtf8AndComesBackOnce)
{
    const QString text = QStringLiteral("/home/b\u00e9a/V\u00e4ult.lmvault");
    TFakeLink link;
    link.Windows = {QString::fromLatin1(MainWindowClass)};
    HandOverToFirstInstance(akVault, NewSecureStringW(QString(text)), link);
    EXPECT_EQ(link.Packed, text.toUtf8());
    EXPECT_TRUE(link.Sent.value(0).endsWith(QStringLiteral(" %1 c001").arg(text.toUtf8().size())));

    // Through the user's real atom table: read back, and the atom is gone afterwards.
    const QByteArray utf8 = text.toUtf8();
    const ATOM atom = StringToGlobalAtom(utf8);
    ASSERT_NE(atom, 0);
    EXPECT_EQ(ReceiveArgument(WPARAM(utf8.size()), LPARAM(atom))->View(), text);
    EXPECT_TRUE(ReceiveArgument(WPARAM(utf8.size()), LPARAM(atom))->View().isEmpty());
    EXPECT_TRUE(ReceiveArgument(0, 0)->View().isEmpty());
}

} // namespace
} // namespace lm
