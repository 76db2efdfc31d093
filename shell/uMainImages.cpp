/*
 * Fills three image lists in the constructor and remembers the index each picture received, so
 * that later lookups turn an item kind or an audit name into a list index. A lookup that finds
 * nothing answers -1. The service object holds only a reference and forwards its questions to
 * these same tables.
 */
#include "shell/uMainImages.h"

#include "foundation/uConstants.h"

namespace lm {

namespace {

// A name's position is also its slot in m_audit, which the header sizes at 6; another name here
// needs a longer array there.
constexpr const char* kAuditNames[] = {"Favorites",  "weak-passwords", "duplicate-passwords",
                                       "heartbleed", "beaconry",       "HIBP"};
constexpr const char* kListNames[] = {"Tag16", "Trash", "Unassigned", "FolderItem"};

class TMainShellServices : public IShellServices
{
  public:
    explicit TMainShellServices(const TLmMainImages& images) : m_images(images) {}
    int KindImageIndex(int kind) const override { return m_images.KindImageIndex(kind); }
    int KindCategoryImageIndex(int kind) const override { return m_images.KindCategoryImageIndex(kind); }
    int AuditImageIndex(QStringView name) const override { return m_images.AuditImageIndex(name); }

  private:
    const TLmMainImages& m_images;
};

} // namespace

TLmMainImages::TLmMainImages()
{
    // A kind without an icon name keeps -1 and adds no picture, so later indexes no longer equal
    // their kind numbers; that is why both tables store them.
    for (int kind = 0; kind < 27; ++kind) {
        const QString small = CategoryIconName(kind, 16);
        m_kind[kind] = small.isEmpty() ? -1 : m_small.AddResourceImage(small, true);
        const QString large = CategoryIconName(kind, 24);
        m_category[kind] = large.isEmpty() ? -1 : m_large.AddResourceImage(large, true);
    }
    for (size_t i = 0; i < std::size(kAuditNames); ++i)
        m_audit[i] = m_large.AddResourceImage(QString::fromLatin1(kAuditNames[i]), true);
    for (size_t i = 0; i < std::size(kListNames); ++i)
        m_listIndexes[i] = m_list.AddResourceImage(QString::fromLatin1(kListNames[i]), true);
}

int TLmMainImages::KindImageIndex(int kind) const
{
    return kind >= 0 && kind < 27 ? m_kind[kind] : -1;
}

int TLmMainImages::KindCategoryImageIndex(int kind) const
{
    return kind >= 0 && kind < 27 ? m_category[kind] : -1;
}

int TLmMainImages::AuditImageIndex(QStringView name) const
{
    for (size_t i = 0; i < std::size(kAuditNames); ++i)
        if (name.compare(QLatin1String(kAuditNames[i]), Qt::CaseInsensitive) == 0)
            return m_audit[i];
    return -1;
}

std::unique_ptr<IShellServices> TLmMainImages::MakeServices() const
{
    return std::make_unique<TMainShellServices>(*this);
}

} // namespace lm
