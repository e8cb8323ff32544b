// The bulk stage of the MFT scan: a reader thread reads the planned chunks while the calling
// thread decodes each into the record table, and once the table is whole, the few bytes that
// decide which records are symbolic links are read and those left out.
#pragma once

#include "model/progress.h"
#include "platform/result.h"
#include "scanner/mft/decode.h"
#include "scanner/mft/layout.h"
#include "scanner/mft/mft_error.h"
#include "scanner/mft/volume.h"

namespace zds {

// Reads every planned chunk on a second thread and decodes it on this one, then reads the tags
// of non-resident reparse points and leaves symbolic links out. Any read error of a chunk fails the whole
// stage, after the chunks already read have been drained. With `disk_sizes`, the table records
// each file's space on disk as well, and with `owners` each record's security id. The records
// planned and read are published to `progress`
// where one is given.
Result<MftRecordTable, MftError> read_and_decode(Volume& volume, const MftLayout& layout,
                                                 SymlinkForms symlinks = SymlinkForms::NameSurrogates,
                                                 bool disk_sizes = false, ProgressCounters* progress = nullptr,
                                                 bool owners = false);

}  // namespace zds
