// What vault code asks of the agent: its window class and the message that makes it lock its
// own vault and let go of the folder (posted after the vault folder moved, both parameters 0).
#pragma once

#include "platform/win/WinTypes.h"

namespace lm {

inline constexpr char AgentWindowClass[] = "TFrmLmAgent";
inline constexpr UINT WM_LM_AGENTLOCK = 0x8016;

} // namespace lm
