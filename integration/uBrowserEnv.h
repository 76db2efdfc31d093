// Where the browser queries look: the home folder, PATH, the desktop entries, the process
// table and the program starter, gathered in one place so that tests point them at fixture
// trees and fake processes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace lm {

struct TBrowserEnv
{
    QString Home;       // the user's home folder
    QString ConfigHome; // $XDG_CONFIG_HOME or ~/.config
    QStringList Path;   // the folders of PATH, in order
    // Folders holding desktop entries ("applications" of the XDG data folders), first wins.
    QStringList ApplicationDirs;
    QString ProgramFolder;      // the main program's folder, with a trailing "/"
    QString ProgramFilesFolder; // the fall-back install folder, without a trailing "/"
    QString RegSvr32Program;    // absolute path of the regsvr32 stand-in
    QString DpkgFolder;         // the package database ("/var/lib/dpkg")
    // The desktop entry name of the default web browser ("firefox.desktop"); empty when unknown.
    std::function<QString()> DefaultBrowserEntry;
    // The program file names (without folder) of the running processes.
    std::function<QStringList()> ProcessNames;
    // The canonical program files of this user's running processes (/proc/<pid>/exe).
    std::function<QStringList()> ProcessPrograms;
    // True when the process with this id runs on this machine.
    std::function<bool(qint64 pid)> IsProcessAlive;
    // Starts an absolute program path without arguments; false when it could not start.
    std::function<bool(const QString& program, const QStringList& arguments)> StartProgram;
    // Waits so long, handling only what keeps windows painted.
    std::function<void(int milliseconds)> Wait;
};

// The live environment of this user.
TBrowserEnv SystemBrowserEnv();
// The environment in force: the one set for tests, else the live one.
const TBrowserEnv& BrowserEnv();
// Replaces the environment; a default-constructed one (empty Home) restores the live one.
void SetBrowserEnv(const TBrowserEnv& env);

// Browser files are outside input: nothing bigger than this is read.
constexpr qint64 kBrowserFileLimit = 64 * 1024 * 1024;
// The file's bytes, or empty when it is missing, not a regular file or over the limit.
QByteArray ReadBrowserFile(const QString& path, qint64 limit = kBrowserFileLimit);

// The first folder of PATH holding an executable `name`; empty when none. A name with a "/"
// is taken as it is when it is absolute and executable.
QString FindOnPath(const QString& name);
// The program of a desktop entry ("firefox-esr.desktop" or "firefox-esr"): the first word of
// its Exec line, unquoted and without field codes, found on PATH when it is a bare name.
// Empty when the entry is missing or its program cannot be found.
QString DesktopEntryProgram(const QString& entryName);
// The version of the installed Debian package (its name starting with `prefix`) whose file list
// holds the program, without its epoch; empty when no such package lists it.
QString PackageVersionOf(const QString& program, const QString& prefix);
// The canonical program that runs when `path` is started: the file behind its links, and for a
// shell-script wrapper the program its exec line names (a folder variable of the script, or
// ${0%/*}, standing for the script's own folder unless the script sets it to an absolute one).
// Empty when the file is missing.
QString CanonicalProgram(const QString& path);
// The words of a desktop entry's Exec value as desktop entries split them (double quotes,
// backslash escapes); field codes such as %u are dropped. No shell is involved.
QStringList SplitDesktopExec(const QString& exec);

// A minimal INI reader: sections in order, each with its keys in order; keys keep their
// letter case, the first of a repeated key wins.
struct TIniSection
{
    QString Name;
    std::vector<std::pair<QString, QString>> Values;
    QString Value(const QString& key, const QString& def = {}) const;
    bool Has(const QString& key) const;
};
std::vector<TIniSection> ParseIni(const QByteArray& text);

// "Lockmere" begins the name, compared without regard to case.
bool IsProductName(const QString& name);
// The first character of a version read as a digit; a non-digit gives `def`.
int VersionGeneration(const QString& version, int def = 0);

// A name=value line of the browser lists, with a flag standing for the list's line object.
struct TBrowserListLine
{
    QString Name;
    QString Value;
    int Flag = 0;
    bool operator==(const TBrowserListLine&) const = default;
};
using TBrowserList = std::vector<TBrowserListLine>;

} // namespace lm
