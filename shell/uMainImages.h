// The main window's image lists: one 16-pixel icon per item kind, the 24-pixel category icons
// and audit images, and the list images; loading them installs the image tables the item model
// reads (IShellServices), so that its image questions stop answering -1.
#pragma once

#include "foundation/uShellServices.h"
#include "ui/uImages.h"

#include <array>
#include <memory>

namespace lm {

class TLmMainImages
{
  public:
    TLmMainImages();

    TImageList& Small() { return m_small; }
    TImageList& Large() { return m_large; }
    TImageList& List() { return m_list; }
    int KindImageIndex(int kind) const;
    int KindCategoryImageIndex(int kind) const;
    int AuditImageIndex(QStringView name) const;
    // The list images "Tag16", "Trash", "Unassigned" and "FolderItem", in that order, in List().
    int ListImageIndex(int which) const { return m_listIndexes[which]; }

    // A service over these tables for the item model; it must not outlive them.
    std::unique_ptr<IShellServices> MakeServices() const;

  private:
    TImageList m_small{16, 16};
    TImageList m_large{24, 24};
    TImageList m_list{16, 16};
    std::array<int, 27> m_kind{};
    std::array<int, 27> m_category{};
    std::array<int, 6> m_audit{};
    std::array<int, 4> m_listIndexes{};
};

} // namespace lm
