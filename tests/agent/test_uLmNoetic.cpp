// The form-filling library wrapper over the stand-in library, loaded with dlopen from a folder.
#include "agent/app/uLmNoetic.h"

#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace lm {
namespace {

// Counts logger calls across the whole program, so a test that looks at it first sets it back to
// 0.
int g_logged = 0;

// A plain function with C linkage, because the library calls it through a C function pointer. It
// ignores its arguments; the tests need to know just whether it was called.
extern "C" int CountingLogger(void*, std::int32_t, const char*, std::int32_t, const char*)
{
    ++g_logged;
    return 0;
}

// A folder holding a copy of a build of the library, with the given permissions.
class TNoeticFolder
{
  public:
    // Uses EXPECT because gtest's ASSERT macros return from the function, which a constructor does
    // not allow. A failed copy therefore marks the test as failed but lets it run on.
    explicit TNoeticFolder(const char* buildFolder = LM_NOETIC_DIR,
                           QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner |
                                                            QFile::ExeOwner)
    {
        const QString target = NoeticLibraryPath(m_dir.path());
        EXPECT_TRUE(QFile::copy(NoeticLibraryPath(QString::fromUtf8(buildFolder)), target));
        // Set explicitly, since a copied file otherwise takes its permissions from the source, and
        // whether the wrapper loads the library depends on them.
        EXPECT_TRUE(QFile::setPermissions(target, permissions));
    }
    QString Path() const { return m_dir.path(); }

  private:
    // Deletes the folder and the copied library when it goes out of scope. Tests declare the
    // folder before the wrapper, so the wrapper is destroyed first.
    QTemporaryDir m_dir;
};

const QByteArray LoginItem = R"({"uuid":"U1","overview":{"title":"Shop","url":"https://shop.example.com/"},)"
                             R"("secureContents":{"fields":[{"designation":"username","value":"ann"},)"
                             R"({"designation":"password","value":"Secret1"}]}})";
// Two fields are decoys: "__0" is a visible text field unrelated to the login, and "__1" is
// hidden. The user name belongs in "__2", the field just before the password, although its type is
// "email".
const QByteArray LoginPage = R"({"documents":[{"forms":[{"opid":"f0"}],"fields":[)"
                             R"({"opid":"__0","htmlName":"q","type":"text","visible":true},)"
                             R"({"opid":"__1","htmlName":"hidden","type":"text","visible":false},)"
                             R"({"opid":"__2","htmlName":"user","type":"email","visible":true},)"
                             R"({"opid":"__3","htmlName":"pass","type":"password","visible":true}]}]})";

// Runs the callers' order over the library and gives the answer.
QByteArray Fill(TLmNoetic& noetic, int itemKind, const QByteArray& item, const QByteArray& page,
                int* session = nullptr)
{
    noetic.SetLogger(&CountingLogger);
    const int id = noetic.CreateSession(TLmNoetic::KindOfCategory(itemKind));
    // Written before the check for 0, so a caller also sees that no session was opened.
    if (session)
        *session = id;
    if (id == 0)
        return {};
    noetic.SetItemJson(id, item);
    noetic.SetCollectedJson(id, page);
    const QByteArray answer = noetic.Execute(id);
    // The library overwrites its answer here; the copy must stay.
    noetic.CloseSession(id);
    return answer;
}

// The first column is the item category and the second the session kind; 0 means that the category
// can't be filled. The bit worth 128 is ignored: 129 is 128 + 1 and maps like 1, and 0x85 is 128 +
// 5 and counts as 5.
TEST(LmNoetic, KindMapping)
{
    const int cases[][2] = {{1, 1}, {2, 3}, {4, 2}, {5, 4}, {3, 0}, {0, 0}, {6, 0}, {129, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(TLmNoetic::KindOfCategory(c[0]), c[1]) << c[0];
    EXPECT_EQ(TLmNoetic::SessionKind(5), 5);
    EXPECT_EQ(TLmNoetic::SessionKind(6), 0);
    EXPECT_EQ(TLmNoetic::SessionKind(0x85), 5);
}

TEST(LmNoetic, FillsALoginAndKeepsItsCopyOfTheAnswer)
{
    TNoeticFolder folder;
    TLmNoetic noetic(folder.Path());
    EXPECT_EQ(noetic.BuildNumber(), 1);
    g_logged = 0;
    const QByteArray answer = Fill(noetic, 1, LoginItem, LoginPage);
    EXPECT_EQ(answer, R"({"script":[["fill_by_opid","__2","ann"],["fill_by_opid","__3","Secret1"]]})");
    EXPECT_GT(g_logged, 0);
}

// Category 2 runs as kind 3 and category 4 as kind 2. The item's "ccnum" finds the page's "CCNUM",
// so names are matched without regard to case.
TEST(LmNoetic, CardAndIdentitySessions)
{
    TNoeticFolder folder;
    TLmNoetic noetic(folder.Path());
    const QByteArray card = R"({"secureContents":{"sections":[{"fields":[{"n":"ccnum","v":"4111"}]}]}})";
    const QByteArray page = R"({"documents":[{"fields":[{"opid":"__0","htmlID":"CCNUM","type":"text"}]}]})";
    int session = 0;
    EXPECT_EQ(Fill(noetic, 2, card, page, &session), R"({"script":[["fill_by_opid","__0","4111"]]})");
    EXPECT_NE(session, 0);
    EXPECT_NE(Fill(noetic, 4, card, page, &session), QByteArray());
    // Category 3 maps to kind 0, so no session opens and Fill returns before it passes on any
    // JSON. The session variable, still set from the call before, must be overwritten with 0.
    EXPECT_EQ(Fill(noetic, 3, card, page, &session), QByteArray());
    EXPECT_EQ(session, 0);
}

// Goes the other way from filling: the page carries the typed values, and the answer describes a
// new login. The kind is passed directly because KindOfCategory gives 5 for none of the categories
// tested above.
TEST(LmNoetic, ReadsASubmittedForm)
{
    TNoeticFolder folder;
    TLmNoetic noetic(folder.Path());
    const int session = noetic.CreateSession(5);
    ASSERT_NE(session, 0);
    noetic.SetItemJson(session, "{}");
    noetic.SetCollectedJson(session,
                            R"({"url":"https://shop.example.com/login","documents":[{"fields":[)"
                            R"({"opid":"__0","htmlName":"user","type":"text","value":"ann"},)"
                            R"({"opid":"__1","htmlName":"pass","type":"password","value":"pw"}]}]})");
    const std::unique_ptr<TJSONObject> answer = ParseJSONObject(noetic.Execute(session));
    noetic.CloseSession(session);
    // The item passed in is empty, so the title can come just from the page: it is the host part
    // of its URL.
    EXPECT_EQ(ReadJSONString(ReadJSONObject(answer.get(), "overview"), "title"), "shop.example.com");
    const TJSONArray* fields = nullptr;
    ASSERT_TRUE(GetJSONArray(ReadJSONObject(answer.get(), "details"), "fields", fields));
    EXPECT_EQ(JSONArrayCount(fields), 2);
}

// This build lacks the logger export, yet Fill still calls SetLogger. The call must have no effect
// rather than stop the library from loading, so the form is filled and the count stays 0.
TEST(LmNoetic, WithoutLoggerExportStillFills)
{
    TNoeticFolder folder(LM_NOETIC_NOLOGGER_DIR);
    TLmNoetic noetic(folder.Path());
    g_logged = 0;
    EXPECT_TRUE(Fill(noetic, 1, LoginItem, LoginPage).startsWith(R"({"script":[["fill_by_opid")"));
    EXPECT_EQ(g_logged, 0);
}

// With no library loaded, the wrapper's calls still return plain "nothing" values: session 0, an
// empty answer, build number 0. Callers can therefore use it without checking Loaded first.
TEST(LmNoetic, MissingOrUnsafeLibraryOpensNoSession)
{
    QTemporaryDir empty;
    EXPECT_FALSE(NoeticLibraryExists(empty.path()));
    TLmNoetic missing(empty.path());
    EXPECT_EQ(missing.CreateSession(1), 0);
    EXPECT_EQ(missing.Execute(1), QByteArray());
    EXPECT_EQ(missing.BuildNumber(), 0);

    TNoeticFolder groupWritable(LM_NOETIC_DIR, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                   QFile::ReadGroup | QFile::WriteGroup);
    // The file exists but is not loaded, so NoeticLibraryExists is no promise that sessions will
    // open. The owner bits match the default folder, which loads in the other tests; the group
    // bits are what get this copy refused.
    EXPECT_TRUE(NoeticLibraryExists(groupWritable.Path()));
    TLmNoetic refused(groupWritable.Path());
    EXPECT_FALSE(refused.Loaded());
    EXPECT_EQ(refused.CreateSession(1), 0);
}

} // namespace
} // namespace lm
