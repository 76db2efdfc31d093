// A private, move-only buffer of secret bytes or code units handed out by the crypto component;
// its storage is locked in memory while it lives and wiped whole when it is cleared or goes.
#pragma once

#include "platform/components/SecretMemory.h"

#include <QByteArrayView>
#include <QStringView>

#include <cstddef>
#include <memory>
#include <utility>

namespace lm {

template <typename Char> class TCryptBuffer
{
  public:
    TCryptBuffer() = default;
    explicit TCryptBuffer(size_t size)
        : m_data(size ? AllocateSecretStorage<Char>(size) : nullptr), m_size(size), m_capacity(size)
    {
    }
    TCryptBuffer(const Char* data, size_t size) : TCryptBuffer(size)
    {
        for (size_t i = 0; i < size; ++i)
            m_data[i] = data[i];
    }
    TCryptBuffer(TCryptBuffer&& other) noexcept
        : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)),
          m_capacity(std::exchange(other.m_capacity, 0))
    {
    }
    TCryptBuffer& operator=(TCryptBuffer&& other) noexcept
    {
        if (this != &other) {
            clear();
            m_data = std::move(other.m_data);
            m_size = std::exchange(other.m_size, 0);
            m_capacity = std::exchange(other.m_capacity, 0);
        }
        return *this;
    }
    TCryptBuffer(const TCryptBuffer&) = delete;
    TCryptBuffer& operator=(const TCryptBuffer&) = delete;
    ~TCryptBuffer() { clear(); }

    Char* data() { return m_data.get(); }
    const Char* data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    auto* bytes() { return reinterpret_cast<unsigned char*>(m_data.get()); }
    const auto* bytes() const { return reinterpret_cast<const unsigned char*>(m_data.get()); }

    // Shortens the used length; the storage stays and is wiped whole on release.
    void truncate(size_t size)
    {
        if (size < m_size)
            m_size = size;
    }

    void clear()
    {
        m_data.reset(); // wiped whole as it goes
        m_size = m_capacity = 0;
    }

    auto view() const
    {
        if constexpr (sizeof(Char) == 1)
            return QByteArrayView(m_data.get(), qsizetype(m_size));
        else
            return QStringView(m_data.get(), qsizetype(m_size));
    }

    bool operator==(const TCryptBuffer& other) const { return view() == other.view(); }

  private:
    TSecretStorage<Char> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

using TCryptBytes = TCryptBuffer<char>;
using TCryptText = TCryptBuffer<char16_t>;

} // namespace lm
