/*
 * Turns plain values such as sizes, paths and flags into the window's decisions, touching no
 * widget and no setting. RecentVaultForDigit looks its vault up in the list RecentVaultMenu
 * builds, so shortcuts and menu rows agree on the order, while RecentVaultCaption and
 * RecentVaultPath convert a path to menu text and back. TLockAnimation carries state from call to
 * call: its Play methods compare the wanted state with the current one, record it and return the
 * picture names to show.
 */
#include "shell/uMainRules.h"

#include <QFileInfo>

#include <cmath>

namespace lm {

QString MainCaption(const QString& title, const QString& vaultPath)
{
    if (vaultPath.isEmpty())
        return title;
    // completeBaseName drops what follows the last dot, so "/v/My.Home.ext" gives "My.Home". A
    // path ending in a slash has no file name and gives an empty one, hence the test below.
    const QString name = QFileInfo(vaultPath).completeBaseName();
    if (name.isEmpty() || name == QLatin1String("Lockmere"))
        return title;
    return title + QStringLiteral(" - ") + name;
}

QSize FirstStartSize(const QSize& available, const QSize& minimum)
{
    // Multiplying before dividing keeps the integer arithmetic from reducing 2 / 3 to 0. 1920 x
    // 1040 gives 1280 x 693, and a minimum of 800 x 700 then raises the height alone, to 700.
    return QSize(available.width() * 2 / 3, available.height() * 2 / 3).expandedTo(minimum);
}

TToolbarGeometry LayoutToolbarGeometry(int x, int newWidth, int prefsWidth, int autoTypeWidth,
                                       int searchImageWidth, int closeLeft)
{
    TToolbarGeometry g;
    g.NewLeft = x;
    g.PrefsLeft = g.NewLeft + newWidth;
    g.AutoTypeLeft = g.PrefsLeft + prefsWidth;
    g.SearchImageLeft = g.AutoTypeLeft + autoTypeWidth;
    g.FindLeft = g.SearchImageLeft + searchImageWidth;
    // Not clamped: with FindLeft 124, a clear button at 300 gives 174, but one at 120 gives -6.
    // SearchVisible has to be checked before the width is used.
    g.FindWidth = closeLeft - 2 - g.FindLeft;
    g.SearchVisible = g.FindWidth > 0;
    return g;
}

QStringList RecentVaultMenu(const QStringList& recent, const QString& openVault)
{
    QStringList menu;
    if (!openVault.isEmpty())
        menu << openVault;
    // The open vault is skipped here because it already heads the menu: A, B, C with C open
    // becomes C, A, B. The comparison is by exact text.
    for (const QString& path : recent)
        if (!path.isEmpty() && path != openVault)
            menu << path;
    return menu;
}

QString RecentVaultCaption(const QString& path)
{
    QString caption = path;
    return caption.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString RecentVaultPath(const QString& caption)
{
    // Undoes RecentVaultCaption. Pairs are replaced from left to right, so "R&&D" returns to "R&D"
    // and four ampersands to two.
    QString path = caption;
    return path.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

std::optional<QString> RecentVaultForDigit(const QStringList& recent, const QString& openVault, int digit)
{
    const QStringList menu = RecentVaultMenu(recent, openVault);
    // Checked before the index is formed; digit 1 is the open vault when there is one.
    if (digit < 1 || digit > 9 || digit > menu.size())
        return std::nullopt;
    return menu[digit - 1];
}

bool CloseEndsWindow(bool locked, bool trayIcon, bool lockOnClose)
{
    return locked || !trayIcon || lockOnClose;
}

bool CanResizeMain(bool unlocked, int oldHeight, int newHeight, int detailTop, int clientHeight,
                   int splitterMinimum)
{
    // Growing or keeping the height passes without looking at the panes. For a shrink with a
    // client height of 500 and a splitter minimum of 100, a detail top of 399 passes and 400 is
    // refused.
    if (!unlocked || newHeight >= oldHeight)
        return true;
    return detailTop < clientHeight - splitterMinimum;
}

const QStringList& LockedActionNames()
{
    static const QStringList names = {
        QStringLiteral("actLock"),
        QStringLiteral("actWiFiSync"),
        QStringLiteral("actDownloadIcons"),
        QStringLiteral("actPreferences"),
        QStringLiteral("actShowRichIcons"),
        QStringLiteral("actShowItemCounts"),
        QStringLiteral("actConcealPasswords"),
        QStringLiteral("actGeneratedPasswords"),
        QStringLiteral("actWallet"),
        QStringLiteral("actAccounts"),
        QStringLiteral("actWeakPasswords"),
        QStringLiteral("actDuplicatedPasswords"),
        QStringLiteral("actHeartbleed"),
        QStringLiteral("actBeaconry"),
        QStringLiteral("actFavorites"),
        QStringLiteral("actShowUserName"),
        QStringLiteral("actShowStrength"),
        QStringLiteral("actShowFolderName"),
        QStringLiteral("actNewLogin"),
        QStringLiteral("actNewWalletItem"),
        QStringLiteral("actNewAccountItem"),
        QStringLiteral("actNewSoftwareItem"),
        QStringLiteral("actNewNote"),
        QStringLiteral("actNewIdentity"),
        QStringLiteral("actNewFolder"),
        QStringLiteral("actEmptyTrash"),
        QStringLiteral("actImport"),
        QStringLiteral("actExport"),
        QStringLiteral("actFind"),
        QStringLiteral("actVerifyCodeSignature"),
        QStringLiteral("actTuneForPerformance"),
    };
    return names;
}

bool ShouldTellAgent(quint8 flags, bool globalUnlock, bool agentWindowExists)
{
    return (flags & 4) && globalUnlock && agentWindowExists;
}

int UpdateProgressPercent(qint64 received, qint64 total)
{
    // Keeps an unknown or zero total out of the division.
    if (total <= 0)
        return 0;
    const double percent = std::round(double(received) / double(total) * 100.0);
    return percent < 0 ? 0 : int(percent);
}

namespace {

QStringList Steps(const char* stem, int from, int to)
{
    QStringList steps;
    const int step = from <= to ? 1 : -1;
    // The end is tested after appending, so both ends are included and equal ends give one name.
    // 10 to 1 yields ten names in falling order.
    for (int i = from;; i += step) {
        steps << QString::fromLatin1(stem) + QString::number(i);
        if (i == to)
            break;
    }
    return steps;
}

} // namespace

QStringList TLockAnimation::PlayLock(bool animate)
{
    // A new object starts as lsClosed, so a first PlayLock returns nothing.
    if (m_state == lsClosed)
        return {};
    m_state = lsClosed;
    return animate ? Steps("Unlock", 10, 1) : QStringList{QStringLiteral("Unlock1")};
}

QStringList TLockAnimation::PlayUnlock(bool animate)
{
    if (m_state == lsOpen)
        return {};
    m_state = lsOpen;
    // Starts at 2 because Unlock1 is the picture PlayLock ends on.
    return animate ? Steps("Unlock", 2, 10) : QStringList{QStringLiteral("Unlock10")};
}

QStringList TLockAnimation::PlayError(bool animate)
{
    // A second refusal in a row gives no pictures until PlayLock or PlayUnlock has changed the
    // state.
    if (m_state == lsError)
        return {};
    m_state = lsError;
    return animate ? Steps("Error", 2, 10) : QStringList{QStringLiteral("Error10")};
}

QPoint CentredPosition(QPoint design, QSize frame, QSize minimum)
{
    // Integer division rounds toward zero, as the frame's layout wants for a shrunk frame too.
    return design + QPoint((frame.width() - minimum.width()) / 2, (frame.height() - minimum.height()) / 2);
}

QString VaultNameOf(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("Lockmere");
    const QString name = QFileInfo(path).completeBaseName();
    // A path with a trailing slash has an empty base name and takes the default too.
    return name.isEmpty() ? QStringLiteral("Lockmere") : name;
}

} // namespace lm
