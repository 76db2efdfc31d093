/*
 * Finds and removes old add-ons by editing the browsers' own profile files. For Chrome, the
 * Preferences file is parsed to a JSON tree, the extension's entries are taken out, and the tree
 * is written back only if something went. For Firefox, each profile is handled in turn: cache
 * files and the add-on's pointer file are deleted and the toolbar button is cut from
 * localstore.rdf. Each removal first makes sure that the browser does not hold the files, either
 * by asking the user to close it or by refusing.
 */
#include "integration/uBrowsers.h"

#include "foundation/VqFile.h"
#include "foundation/uFileProcs.h"
#include "foundation/uJSON.h"
#include "foundation/uJSONParser.h"
#include "foundation/uSettings.h"
#include "foundation/uTranslate.h"
#include "integration/uBrowserChrome.h"
#include "integration/uBrowserEnv.h"
#include "integration/uBrowserFirefox.h"

#include <QDomDocument>
#include <QFileInfo>

namespace lm {

namespace {

constexpr qint64 kLocalStoreLimit = 16 * 1024 * 1024;

// Asks again after each Retry for as long as Chrome runs, so true means that the last check found
// it closed. Chrome writes its Preferences itself, and an edit made while it runs could be
// overwritten.
bool AskWhileChromeRuns(const TRetryPrompt& prompt)
{
    while (IsChromeRunning()) {
        const QString message = Translate("Google Chrome is running.") + QStringLiteral("\r\n\r\n") +
                                Translate("We cannot remove our add-on while Google Chrome is running.") +
                                QStringLiteral("\r\n\r\n") +
                                Translate("Please close Google Chrome, and try again.");
        if (!prompt || !prompt(message))
            return false;
    }
    return true;
}

// Removes the settings member (exact name) and one toolbar entry; true when either went.
bool RemoveFromPreferences(TJSONObject* preferences, const QString& id, bool toolbarIgnoresCase)
{
    TJSONObject* extensions = ReadJSONObject(preferences, "extensions");
    if (!extensions)
        return false;
    bool changed = false;
    TJSONObject* settings = ReadJSONObject(extensions, "settings");
    const QByteArray name = id.toUtf8();
    // The member is looked up first so that the result, and with it the decision to write the
    // file, reflects a real removal.
    if (settings && settings->FindPair(name)) {
        RemoveJSONMember(settings, name);
        changed = true;
    }
    // The toolbar is searched even when the settings had no such member, since either entry can be
    // left over alone.
    TJSONArray* toolbar = nullptr;
    if (GetJSONArray(extensions, "toolbar", toolbar) && toolbar) {
        qsizetype index = -1;
        if (toolbarIgnoresCase) {
            index = JSONArrayIndexOf(toolbar, id);
        } else {
            for (qsizetype i = 0; i < toolbar->Count() && index < 0; ++i) {
                const auto* entry = dynamic_cast<const TJSONString*>(toolbar->ElementAt(i));
                // A number element also passes the cast to TJSONString, so it is ruled out
                // separately: the number 123 must not match the text "123".
                if (entry && !dynamic_cast<const TJSONNumber*>(entry) && entry->Text() == id)
                    index = i;
            }
        }
        if (index >= 0 && toolbar->Extract(index))
            changed = true;
    }
    return changed;
}

} // namespace

QString GetProgramChromeFolder()
{
    // Nothing is put between the two parts, so ProgramFolder has to bring its own trailing
    // separator.
    return BrowserEnv().ProgramFolder + QStringLiteral("Chrome");
}

TChromeNPAPI::TChromeNPAPI(TRetryPrompt prompt) : m_prompt(std::move(prompt)) {}

QString TChromeNPAPI::GetOldExtensionId()
{
    // The built-in identifier stands unless a toolbar entry proves a better one, so the result is
    // never empty.
    QString result = QString::fromLatin1(kOldChromeExtensionId);
    const auto preferences = ParseJSONObject(ReadBrowserFile(GetChromePreferencesPath()));
    const TJSONObject* extensions = ReadJSONObject(preferences.get(), "extensions");
    const TJSONObject* settings = ReadJSONObject(extensions, "settings");
    const TJSONArray* toolbar = nullptr;
    if (!settings || !GetJSONArray(extensions, "toolbar", toolbar) || !toolbar)
        return result;
    const QString folder = GetProgramChromeFolder();
    for (qsizetype i = 0; i < toolbar->Count(); ++i) {
        const QString entry = JSONArrayWideStringAt(toolbar, i);
        const TJSONObject* setting = ReadJSONObject(settings, entry.toUtf8());
        // The toolbar entry is an extension identifier and the key of its settings. The path must
        // equal the folder exactly, case included; with several matches the last one wins, as the
        // loop does not stop.
        if (!entry.isEmpty() && setting && ReadJSONWideString(setting, "path") == folder)
            result = entry;
    }
    return result;
}

bool TChromeNPAPI::RemoveOldExtension()
{
    const QString path = GetChromePreferencesPath();
    // The file is checked before Chrome is, so the user is not asked to close it when there is
    // nothing to edit.
    if (!QFileInfo(path).isFile() || !AskWhileChromeRuns(m_prompt))
        return false;
    // Reading comes after the wait, so that whatever Chrome saved while closing is in the tree and
    // is not lost when it is written back.
    const auto preferences = ParseJSONObject(ReadBrowserFile(path));
    if (!preferences)
        return false;
    if (!RemoveFromPreferences(preferences.get(), GetOldExtensionId(), false))
        return false;
    return WriteTextFileSafely(path, JSONToText(preferences.get()), false);
}

QString TChromeNPAPI::GetChromeVersion()
{
    return lm::GetChromeVersion();
}

bool IsOldChromeExtensionInstalled()
{
    const QByteArray text = ReadBrowserFile(GetChromePreferencesPath());
    // This searches the raw text without parsing for the extension's entries, so the identifier
    // counts wherever it stands in the file.
    return !text.isEmpty() && text.contains(TChromeNPAPI().GetOldExtensionId().toUtf8());
}

bool RemoveOldChromeExtension(const TRetryPrompt& prompt)
{
    return TChromeNPAPI(prompt).RemoveOldExtension();
}

bool RemoveChromeExtensionFromPreferences(const QString& profileFolder, const QString& extensionId)
{
    // Unlike RemoveOldExtension, this asks nobody: a profile in use gives false at once and the
    // caller has to try again later.
    if (!IsValidChromeProfileFolder(profileFolder) || extensionId.isEmpty() ||
        IsChromeProfileInUse(profileFolder))
        return false;
    const QString path = GetChromeProfilePath(profileFolder) + QStringLiteral("/Preferences");
    const auto preferences = ParseJSONObject(ReadBrowserFile(path));
    if (!preferences || !RemoveFromPreferences(preferences.get(), extensionId, true))
        return false;
    return WriteTextFileSafely(path, JSONToText(preferences.get()), false);
}

bool IsOldFirefoxAddonInstalled()
{
    for (const TBrowserListLine& profile : GetFirefoxProfiles()) {
        // Here the add-on is a small file named after its identifier, whose content is the path of
        // the folder that holds the add-on.
        const QString pointer =
            profile.Value + QStringLiteral("/extensions/") + QString::fromLatin1(kOldFirefoxAddonId);
        if (!QFileInfo(pointer).isFile())
            continue;
        const QString target = QString::fromUtf8(ReadBrowserFile(pointer, 64 * 1024)).trimmed();
        // A pointer left behind after its folder was deleted does not count as installed, nor does
        // an empty or relative path.
        if (!target.isEmpty() && QFileInfo(target).isAbsolute() && QFileInfo(target).isDir())
            return true;
    }
    return false;
}

bool RemoveOldFirefoxAddon(const TRetryPrompt& prompt)
{
    for (const TBrowserListLine& profile : GetFirefoxProfiles()) {
        const QString folder = profile.Value;
        if (!IsExistingFolder(folder))
            continue;
        // The lock is checked for each profile by itself. Giving up ends the whole run with false,
        // but profiles already cleaned stay cleaned.
        while (IsFirefoxProfileLocked(folder)) {
            const QString message =
                TranslateFormat("Firefox (profile name: %s) is running.", {profile.Name}) +
                QStringLiteral("\r\n\r\n") +
                Translate("We cannot remove our Firefox add-on while Firefox is running.") +
                QStringLiteral("\r\n\r\n") +
                Translate("Please close the existing Firefox process, and try again.");
            if (!prompt || !prompt(message))
                return false;
        }
        // Firefox keeps its component registrations in these two files and builds them anew when
        // they are missing, so deleting them makes it forget the add-on's components.
        for (const char* name : {"xpti.dat", "compreg.dat"}) {
            const QString file = folder + u'/' + QString::fromLatin1(name);
            if (IsExistingFile(file))
                DeleteFileRetrying(file);
        }
        const QString localStore = folder + QStringLiteral("/localstore.rdf");
        if (IsExistingFile(localStore))
            RemoveFirefoxToolbarButton(localStore, QString::fromLatin1(kFirefoxToolbarButton));
        const QString pointer =
            folder + QStringLiteral("/extensions/") + QString::fromLatin1(kOldFirefoxAddonId);
        if (IsExistingFile(pointer))
            DeleteFileRetrying(pointer);
    }
    // True means that nobody gave up; the results of the single deletions and of the toolbar edit
    // are not part of it.
    return true;
}

bool RemoveFirefoxToolbarButton(const QString& localStorePath, const QString& buttonId)
{
    // The profile is taken to be the folder that holds the file, so the check also works when this
    // is called apart from RemoveOldFirefoxAddon.
    if (buttonId.isEmpty() || !IsExistingFile(localStorePath) || IsFileLocked(localStorePath) ||
        IsFirefoxProfileLocked(GetParentFolder(localStorePath)))
        return false;
    QDomDocument document;
    // Without namespace processing "RDF:about" is the attribute's name as written.
    if (!document.setContent(ReadBrowserFile(localStorePath, kLocalStoreLimit), false))
        return false;
    const QString navBar = QString::fromLatin1(kFirefoxNavBar);
    QDomElement node;
    // Only direct children of the root are looked at, and the first one that names the navigation
    // bar is used.
    for (QDomNode child = document.documentElement().firstChild(); !child.isNull();
         child = child.nextSibling()) {
        const QDomElement element = child.toElement();
        if (!element.isNull() && element.hasAttribute(QStringLiteral("RDF:about")) &&
            element.attribute(QStringLiteral("RDF:about")).compare(navBar, Qt::CaseInsensitive) == 0) {
            node = element;
            break;
        }
    }
    if (node.isNull() || !node.hasAttribute(QStringLiteral("currentset")))
        return false;
    QStringList items = node.attribute(QStringLiteral("currentset")).split(u',');
    // The first item has no comma before it and stays, as it always did.
    const qsizetype before = items.size();
    // Going backwards keeps the indexes still to be visited valid after a removal. For the button
    // "B", "back,B,reload,b" becomes "back,reload", while "B,back" stays as it is and the file is
    // not written.
    for (qsizetype i = items.size() - 1; i >= 1; --i)
        if (items[i].compare(buttonId, Qt::CaseInsensitive) == 0)
            items.removeAt(i);
    if (items.size() == before)
        return false;
    node.setAttribute(QStringLiteral("currentset"), items.join(u','));
    return WriteTextFileSafely(localStorePath, document.toByteArray(2), false);
}

} // namespace lm
