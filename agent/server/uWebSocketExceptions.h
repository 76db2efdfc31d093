// The WebSocket server's exceptions; a handshake failure is raised and caught inside the
// handshake and ends that connection alone.
#pragma once

#include "foundation/uExceptions.h"

namespace lm {

class EWebSocketException : public ELockmere
{
  public:
    using ELockmere::ELockmere;
    virtual const char* ClassName() const { return "EWebSocketException"; }
};

class EWebSocketHandshakeException : public EWebSocketException
{
  public:
    using EWebSocketException::EWebSocketException;
    const char* ClassName() const override { return "EWebSocketHandshakeException"; }
};

} // namespace lm
