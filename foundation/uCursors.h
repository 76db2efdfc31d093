// The busy cursor, nested: the first begin shows the wait cursor over the program's windows
// and the matching last end takes it away. Main thread only.
#pragma once

namespace lm {

// `systemCursor` asked the Windows design to replace the arrow of the whole desktop as well;
// no desktop here lets a program do that, so it changes nothing.
void BeginBusyCursor(bool systemCursor = false);
// Nothing when no begin is open.
void EndBusyCursor(bool systemCursor = false);
// The number of begins not yet ended.
int BusyCursorDepth();

} // namespace lm
