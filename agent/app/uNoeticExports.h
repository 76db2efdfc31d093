// The exports of the form-filling library, as the agent calls them (C calling convention); the
// stand-in library in external/noetic builds against it.
#pragma once

#include <cstdint>

extern "C" {

// (context, level, source zero-terminated, message length, message); answers 0. The message
// need not be zero-terminated.
using TNoeticLogCallback = int (*)(void* context, std::int32_t level, const char* source,
                                   std::int32_t messageLength, const char* message);

std::int32_t lockmere_noeticext_build_number(std::int32_t reserved);
void lockmere_noeticext_init(std::int32_t reserved);
void lockmere_noeticext_close(std::int32_t reserved);
void lockmere_noeticext_logger(TNoeticLogCallback callback);
// 0 on failure.
std::int32_t lockmere_noeticext_session_create(std::int32_t kind);
std::int32_t lockmere_noeticext_session_close(std::int32_t session);
void lockmere_noeticext_session_set_item_json(std::int32_t session, const char* json);
void lockmere_noeticext_session_set_collected_json(std::int32_t session, const char* json);
// The answer stays the library's and is valid until the next call into the library.
const char* lockmere_noeticext_session_execute(std::int32_t session);
}
