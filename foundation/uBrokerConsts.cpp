/*
 * Packs texts and byte streams into the slots of a broker record and unpacks them on the receiving
 * side. A slot holds a length and a global atom. The atom carries a text, or names the section
 * that holds a stream. The sender fills the slot, and the receiver's read also deletes the atom,
 * so a slot can be read once.
 */
#include "foundation/uBrokerConsts.h"

#include "platform/win/WinAtoms.h"
#include "platform/win/WinTextPassing.h"

#include <QUuid>

namespace lm {

bool WriteBrokerParamString(TBrokerParam& param, const QString& text)
{
    return WriteBrokerParamText(param, text.toUtf8());
}

bool WriteBrokerParamText(TBrokerParam& param, QByteArrayView bytes)
{
    param.SetLength(qint32(bytes.size()));
    // Clears the whole four-byte field, so a reused slot cannot pass on an older atom.
    param.SetAtom(0);
    // Nothing precedes the first zero character, so success is reported with atom 0.
    if (bytes.isEmpty() || bytes.front() == '\0')
        return true;
    const ATOM atom = StringToGlobalAtom(bytes);
    param.SetAtom(atom);
    return atom != 0;
}

QString ReadBrokerParamString(const TBrokerParam& param)
{
    return QString::fromUtf8(ReadBrokerParamText(param));
}

QByteArray ReadBrokerParamText(const TBrokerParam& param)
{
    if (param.Length() <= 0) {
        DiscardBrokerParamString(param);
        return {};
    }
    return GlobalAtomToString(param.Atom(), param.Length());
}

void DiscardBrokerParamString(const TBrokerParam& param)
{
    if (param.Atom() != 0)
        GlobalDeleteAtom(param.Atom());
}

TFileMapping WriteBrokerParamStream(TBrokerParam& param, QByteArrayView bytes)
{
    param.SetLength(qint32(bytes.size()));
    param.SetAtom(0);
    if (bytes.isEmpty())
        return {};
    const QString name = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    TFileMapping section = CreateFileMapping(PAGE_READWRITE, bytes.size(), name);
    // A section that already has this name belongs to another holder and must not be overwritten.
    if (!section || section.AlreadyExisted())
        return {};
    {
        TMappedView view = MapViewOfFile(section, FILE_MAP_WRITE);
        if (!view)
            return {};
        std::memcpy(view.Data(), bytes.data(), size_t(bytes.size()));
    }
    const ATOM atom = GlobalAddAtom(name);
    if (atom == 0)
        return {};
    param.SetAtom(atom);
    return section;
}

QByteArray ReadBrokerParamStream(const TBrokerParam& param)
{
    if (param.Atom() == 0)
        return {};
    const QString name = GlobalGetAtomName(param.Atom());
    // Deleted before the length check, so that an empty or unreadable stream does not leave its
    // atom behind.
    GlobalDeleteAtom(param.Atom());
    if (param.Length() <= 0 || name.isEmpty())
        return {};
    TFileMapping section = OpenFileMapping(FILE_MAP_READ, name);
    TMappedView view = section ? MapViewOfFile(section, FILE_MAP_READ) : TMappedView();
    if (!view)
        return {};
    // The smaller size wins: a Length of 5000 over a 4096-byte view gives 4096 bytes.
    return QByteArray(view.Data(), qsizetype(std::min<qint64>(param.Length(), view.Size())));
}

} // namespace lm
