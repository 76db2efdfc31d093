/*
 * Keeps the owned helper connections in a vector; an index from Add or a lookup holds only until a
 * Delete, which moves the later entries down by one.
 */
#include "agent/server/uCopyDataConnection.h"

namespace lm {

int TCopyDataConnections::Add(HWND helperWindow)
{
    m_items.push_back(std::make_unique<TCopyDataConnection>(helperWindow));
    return int(m_items.size()) - 1;
}

int TCopyDataConnections::IndexOfWindow(HWND helperWindow) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i]->HelperWindow == helperWindow)
            return int(i);
    return -1;
}

int TCopyDataConnections::IndexOf(const TCopyDataConnection* connection) const
{
    for (size_t i = 0; i < m_items.size(); ++i)
        if (m_items[i].get() == connection)
            return int(i);
    return -1;
}

TCopyDataConnection* TCopyDataConnections::At(int index) const
{
    return index >= 0 && index < Count() ? m_items[size_t(index)].get() : nullptr;
}

void TCopyDataConnections::Delete(int index)
{
    if (index < 0 || index >= Count())
        return;
    // Taken out of its unique_ptr before the slot is erased, so that the erase cannot destroy an
    // object still in use; deleteLater then does the freeing.
    TCopyDataConnection* gone = m_items[size_t(index)].release();
    gone->MarkGone();
    gone->deleteLater();
    m_items.erase(m_items.begin() + index);
}

} // namespace lm
