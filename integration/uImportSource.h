// The import readers as the shell's import source: the open dialog's filters, the reader of a
// chosen file and filter (with the column dialog for delimited text), and its records.
#pragma once

#include "shell/uIntegrationApi.h"

namespace lm {

// "All formats (masks)" first, then each reader's entry.
QStringList ImportFiltersForDialog();
// Nullptr when no reader takes the file, the user cancels the column dialog, or the file
// cannot be read (its message then shown).
std::unique_ptr<ILmImportSource> OpenImportSource(QWidget* owner, const QString& file, int filterIndex);

} // namespace lm
