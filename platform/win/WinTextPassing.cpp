#include "platform/win/WinTextPassing.h"

#include "platform/win/WinAtoms.h"
#include "platform/win/WinMapping.h"

#include <QUuid>

#include <cstring>
#include <mutex>
#include <vector>

namespace lm {

namespace {

// Sections this program made for texts it handed over. Each is kept until its atom is gone
// (the receiver took the text) or the program ends; then its bytes are zeroed and it closes.
class TSentSections
{
  public:
    static TSentSections& Instance()
    {
        static TSentSections instance;
        return instance;
    }

    void Keep(TFileMapping section, ATOM atom, QByteArray name)
    {
        std::lock_guard lock(m_mutex);
        PruneTaken();
        m_sections.push_back({std::move(section), atom, std::move(name)});
    }

  private:
    struct TSent
    {
        TFileMapping Section;
        ATOM Atom;
        QByteArray Name;
    };

    void PruneTaken()
    {
        std::erase_if(m_sections, [](TSent& sent) {
            if (GlobalGetAtomNameA(sent.Atom) == sent.Name)
                return false;
            if (TMappedView view = MapViewOfFile(sent.Section, FILE_MAP_WRITE))
                std::memset(view.Data(), 0, size_t(view.Size()));
            return true;
        });
    }

    std::mutex m_mutex;
    std::vector<TSent> m_sections;
};

// Puts the text, with a closing zero, into a new section named `name` and hands back the
// atom of that name.
ATOM PassInSection(QByteArrayView text, const QByteArray& name)
{
    TFileMapping section = CreateFileMapping(PAGE_READWRITE, text.size() + 1, QString::fromLatin1(name));
    if (!section || section.AlreadyExisted())
        return 0;
    {
        TMappedView view = MapViewOfFile(section, FILE_MAP_WRITE);
        if (!view)
            return 0;
        std::memcpy(view.Data(), text.data(), size_t(text.size()));
        view.Data()[text.size()] = '\0';
    }
    const ATOM atom = GlobalAddAtomA(name);
    if (atom != 0)
        TSentSections::Instance().Keep(std::move(section), atom, name);
    return atom;
}

QByteArray NewSectionName(bool braces)
{
    return QUuid::createUuid().toByteArray(braces ? QUuid::WithBraces : QUuid::WithoutBraces).toUpper();
}

// The text of a section, up to its first zero and never past `length` bytes.
QByteArray ReadSection(const QByteArray& name, int length)
{
    TFileMapping section = OpenFileMapping(FILE_MAP_READ, QString::fromLatin1(name));
    if (!section)
        return {};
    TMappedView view = MapViewOfFile(section, FILE_MAP_READ);
    if (!view)
        return {};
    const qsizetype limit = std::min<qint64>(length, view.Size());
    const void* zero = std::memchr(view.Data(), 0, size_t(limit));
    const qsizetype size = zero ? static_cast<const char*>(zero) - view.Data() : limit;
    return QByteArray(view.Data(), size);
}

} // namespace

ATOM StringToGlobalAtom(QByteArrayView text)
{
    if (text.size() > kMaxAtomText)
        return PassInSection(text, NewSectionName(true));
    // An atom's name ends at a zero byte.
    const qsizetype zero = text.indexOf('\0');
    const QByteArrayView name = zero >= 0 ? text.first(zero) : text;
    if (name.isEmpty())
        return 0;
    const ATOM atom = GlobalAddAtomA(name);
    if (atom == 0)
        return 0;
    if (GlobalGetAtomNameA(atom) == name)
        return atom;
    // The table already holds this name in other letter case, and would hand that spelling
    // over; the text goes in a section instead, under a name of another length than the
    // text's, so the receiver can tell the two apart.
    GlobalDeleteAtom(atom);
    return PassInSection(name, NewSectionName(text.size() != 38));
}

QByteArray GlobalAtomToString(ATOM atom, int length)
{
    if (atom == 0)
        return {};
    const QByteArray name = GlobalGetAtomNameA(atom);
    GlobalDeleteAtom(atom);
    if (length < 0 || name.isEmpty())
        return {};
    if (length > kMaxAtomText)
        return ReadSection(name, length);
    if (name.size() == length)
        return name;
    // A name of another length is the section of a text that met a differently spelt atom,
    // or the text itself cut at a zero byte.
    if (QByteArray text = ReadSection(name, length); !text.isEmpty())
        return text;
    return name.left(length);
}

} // namespace lm
