/*
 * Drives the fetching of a login's icon from end to end against two local servers, a plain site
 * and an icon server over TLS. The icon server is asked first; failing that, the page's icon link
 * is followed, then the site's favicon.ico. Most tests run this on their own thread and then
 * compare the stored file with the requests the servers saw. The last ones cover the threaded
 * entry point, its refusals and where its completion runs.
 */
#include "integration/uCreateThumb.h"

#include "foundation/uFileProcs.h"
#include "foundation/uStreamSec2.h"
#include "integration/uThumbRules.h"
#include "tests/foundation/HttpTestSupport.h"
#include "tests/integration/IconSiteSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace lm;
using namespace lm::test;

namespace {

constexpr char kKey[] = "TestKey8";

QByteArray Png(int width, int height, QColor color = Qt::red)
{
    return EncodeImage(Filled(width, height, color), "PNG");
}

// A site (plain http) and an icon server (https, our test CA), each on 127.0.0.1.
class ThumbRoad : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_ca.IsValid());
        ASSERT_TRUE(m_ca.MakeServerCertificate(QStringLiteral("icons"), QStringLiteral("IP:127.0.0.1")));
        ASSERT_TRUE(SharedTLSContext().AddTrustedCertificates(m_ca.CertificatePem()));
        m_site = std::make_unique<TIconSite>(QStringList{"--root", Root("site")});
        m_icons =
            std::make_unique<TIconSite>(QStringList{"--root", Root("icons"), "--cert", m_ca.CertPath("icons"),
                                                    "--key", m_ca.KeyPath("icons"), "--hmac-key", kKey});
        ASSERT_GT(m_site->Port(), 0);
        ASSERT_GT(m_icons->Port(), 0);
    }

    QString Root(const QString& name) const { return m_dir.filePath(name); }
    void Put(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(WriteBytes(m_dir.filePath(path), bytes));
    }
    QString Page(const QString& host, const QString& path) const
    {
        return QStringLiteral("http://%1%2").arg(m_site->Address(host), path);
    }
    // Nothing in the fixture makes the vault/icons folder, so storing a picture has to create it.
    QString Target() const { return m_dir.filePath(QStringLiteral("vault/icons/item.png")); }

    // Runs the road on this thread.
    bool Run(const QString& url, TFileAge age = 0)
    {
        TLmCreateThumb thumb(url.toUtf8(), Target(), age);
        thumb.SetIconServer(m_icons->Address(), QString::fromLatin1(kKey));
        // Run is called directly, so it has finished when it returns and Success can be read at
        // once, without an event loop.
        thumb.Run();
        return thumb.Success();
    }
    QImage Stored() const { return QImage(Target()); }

    QTemporaryDir m_dir;
    TTestCA m_ca;
    std::unique_ptr<TIconSite> m_site;
    std::unique_ptr<TIconSite> m_icons;
};

} // namespace

TEST_F(ThumbRoad, TheRichIconIsTakenFirstAndStoredAsItCame)
{
    const QByteArray rich = Png(16, 16, Qt::blue);
    Put("icons/richicons/images/login/16/localhost.png", rich);
    Put("site/favicon.ico", Png(16, 16, Qt::green));
    ASSERT_TRUE(Run(Page("localhost", "/login")));
    // Equal bytes show that an icon of the right size is stored without being encoded again, and
    // the empty request list that the site was never contacted.
    EXPECT_EQ(ReadFileRaw(Target()), rich);
    EXPECT_TRUE(m_site->Requests().isEmpty());

    // Python reads the stored file's IHDR as 16 by 16.
    QProcess python;
    python.start(QStringLiteral(LM_PYTHON),
                 {"-c",
                  "import struct,sys; d=open(sys.argv[1],'rb').read(); "
                  "print(d[:8]==b'\\x89PNG\\r\\n\\x1a\\n', *struct.unpack('>II', d[16:24]))",
                  Target()});
    ASSERT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.readAllStandardOutput().trimmed(), "True 16 16");
}

TEST_F(ThumbRoad, AnIpHostSkipsTheRichIcon)
{
    // An icon for this address is on offer, so the empty request list shows that an IP host is
    // never looked up there, rather than looked up in vain.
    Put("icons/richicons/images/login/16/127.0.0.1.png", Png(16, 16));
    Put("site/img/i.bmp",
        EncodeImage(Filled(48, 48, Qt::yellow).convertToFormat(QImage::Format_RGB32), "BMP"));
    Put("site/login.html", "<html><head><link rel=\"icon\" href=\"/img/i.bmp\"></head></html>");
    ASSERT_TRUE(Run(Page("127.0.0.1", "/login.html")));
    EXPECT_TRUE(m_icons->Requests().isEmpty());
    EXPECT_EQ(m_site->Requests(), QStringList({"/login.html", "/img/i.bmp"}));
    EXPECT_EQ(Stored().size(), QSize(16, 16));
}

TEST_F(ThumbRoad, AWrongSizedOrPlaceholderRichIconGivesWayToTheFavicon)
{
    for (const QByteArray& rich : {Png(32, 32, Qt::blue), IconServerPlaceholder()}) {
        // An empty placeholder would only test a useless file, not the recognition of the picture
        // itself.
        ASSERT_FALSE(rich.isEmpty());
        Put("icons/richicons/images/login/16/localhost.png", rich);
        Put("site/page/index.html", "<html>no link</html>");
        Put("site/favicon.ico", Png(24, 24, Qt::green));
        ASSERT_TRUE(Run(Page("localhost", "/page/")));
        const QImage stored = Stored();
        EXPECT_EQ(stored.size(), QSize(16, 16));
        // Green is the favicon's colour and the 32 by 32 icon was blue, so the pixel tells which
        // picture was kept, and the size that 24 was scaled down to 16.
        EXPECT_EQ(QColor(stored.pixel(8, 8)), QColor(Qt::green));
    }
}

TEST_F(ThumbRoad, RelativeLinksAndTheFallBack)
{
    // The page names an icon that is missing: the origin's favicon.ico follows.
    Put("site/a/page.html", "<link rel='icon' href='missing.png'>");
    Put("site/favicon.ico", Png(16, 16, Qt::green));
    ASSERT_TRUE(Run(Page("127.0.0.1", "/a/page.html")));
    // The relative link is resolved against the page's folder, giving /a/missing.png, whereas the
    // fallback is taken from the root of the site.
    EXPECT_EQ(m_site->Requests(), QStringList({"/a/page.html", "/a/missing.png", "/favicon.ico"}));
}

TEST_F(ThumbRoad, PicturesThatAreNotKept)
{
    // The width 65552 is 65536 plus 16, so a size cut to 16 bits would pass as 16 by 16. The JPEG
    // has the right size and is refused for its kind alone; the last case is a PNG cut off after
    // 40 bytes.
    const struct
    {
        const char* name;
        QByteArray favicon;
    } cases[] = {
        {"jpeg", EncodeImage(Filled(16, 16, Qt::red).convertToFormat(QImage::Format_RGB32), "JPEG")},
        {"65552 by 16", Png(65552, 16)},
        {"html", QByteArray("<html>404</html>")},
        {"truncated png", Png(32, 32).left(40)},
    };
    for (const auto& c : cases) {
        Put("site/favicon.ico", c.favicon);
        // The page does not exist, which leaves favicon.ico as the only source of a picture.
        EXPECT_FALSE(Run(Page("127.0.0.1", "/nothing-here"))) << c.name;
        EXPECT_FALSE(QFile::exists(Target())) << c.name;
    }
}

TEST_F(ThumbRoad, FaviconKindsAreStoredAsSixteenPixelPngs)
{
    const struct
    {
        const char* name;
        QByteArray favicon;
        QSize size;
    } cases[] = {
        // A one-pixel red GIF stays as small as it came.
        {"gif", QByteArray::fromBase64("R0lGODlhAQABAIAAAP8AAP///yH5BAAAAAAALAAAAAABAAEAAAICRAEAOw=="),
         QSize(1, 1)},
        {"bitmap 40", EncodeImage(Filled(40, 40, Qt::red).convertToFormat(QImage::Format_RGB32), "BMP"),
         QSize(16, 16)},
        {"png 64", Png(64, 64), QSize(16, 16)},
        {"icon", EncodeImage(Filled(32, 32, Qt::red), "ICO"), QSize(16, 16)},
    };
    for (const auto& c : cases) {
        if (c.favicon.isEmpty())
            continue; // no writer for that kind here
        Put("site/favicon.ico", c.favicon);
        // Without this, the picture from the case before could satisfy the checks below.
        QFile::remove(Target());
        ASSERT_TRUE(Run(Page("127.0.0.1", "/"))) << c.name;
        EXPECT_TRUE(ReadFileRaw(Target()).startsWith("\x89PNG")) << c.name;
        const QImage stored = Stored();
        EXPECT_EQ(stored.size(), c.size) << c.name;
        EXPECT_EQ(QColor(stored.pixel(0, 0)).red(), 255) << c.name;
    }
}

TEST_F(ThumbRoad, TheFileDateIsStamped)
{
    Put("site/favicon.ico", Png(16, 16));
    // 2024-05-06 07:08:10 local time as a DOS date and time.
    const TFileAge age = TFileAge((((2024 - 1980) << 9 | 5 << 5 | 6) << 16) | (7 << 11 | 8 << 5 | 5));
    ASSERT_TRUE(Run(Page("127.0.0.1", "/"), age));
    // A DOS time counts seconds in steps of two, so 10 is held as 5 and only an even second can
    // come back exactly. The year is held as 44, counted from 1980.
    EXPECT_EQ(GetFileAge(Target()), age);
}

TEST(ThumbDownload, RefusalsCallTheHandlerAtOnceWithNoSender)
{
    int calls = 0;
    // A marker that is not null and is never dereferenced: only a handler that was really given a
    // null sender can clear it.
    TLmCreateThumb* sender = reinterpret_cast<TLmCreateThumb*>(1);
    const TThumbDone done = [&](TLmCreateThumb* s) {
        ++calls;
        sender = s;
    };
    EXPECT_EQ(StartThumbDownload("", "/tmp/x.png", done, 0), nullptr);
    EXPECT_EQ(StartThumbDownload("ftp://site.example/", "/tmp/x.png", done, 0), nullptr);
    // A valid address is refused while downloads are suspended, and the handler still hears of it.
    // One suspend is then followed by two resumes, and the surplus one must do no harm.
    SuspendThumbDownloads();
    EXPECT_EQ(StartThumbDownload("https://site.example/", "/tmp/x.png", done, 0), nullptr);
    ResumeThumbDownloads();
    ResumeThumbDownloads(); // never below 0
    EXPECT_FALSE(AreThumbDownloadsSuspended());
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sender, nullptr);
}

TEST_F(ThumbRoad, TheCompletionRunsOnTheMainThread)
{
    Put("site/favicon.ico", Png(16, 16));
    bool finished = false;
    bool success = false;
    bool onMain = false;
    // The handler writes to locals of this test, so the test has to wait for it before it returns.
    auto thread = StartThumbDownload(
        Page("127.0.0.1", "/").toUtf8(), Target(),
        [&](TLmCreateThumb* sender) {
            finished = true;
            success = sender && sender->Success();
            onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        0);
    ASSERT_NE(thread, nullptr);
    // The wait runs the main thread's event loop, which is what lets the completion be delivered
    // there; a plain blocking wait would hold it up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished; }, 20000));
    EXPECT_TRUE(success);
    EXPECT_TRUE(onMain);
}
