// What a scan is asked to keep and to leave out: the choices of a run that change what a scan
// counts or what it remembers of each entry.
#pragma once

#include <vector>

#include "model/entry_tree.h"
#include "model/progress.h"
#include "platform/file_identity.h"
#include "platform/native_path.h"
#include "scanner/exclude.h"

namespace zds {

// A file of the run's own, by its name in its folder (which a listing meets first) and its
// identity (which tells that a file of that name is this one).
struct OwnFile {
  NativeString name;
  FileIdentity identity;
};

struct ScanOptions {
  SizeColumns sizes = {};
  // Names to leave out; the MFT read has no such filter, so with patterns a folder is walked.
  ExcludePatterns exclude = {};
  // Enter mount points (see MountRule).
  bool cross_mounts = false;
  // Keep each file's identity on its volume, for the outputs that open files again after the
  // scan (the duplicate finder) and must know a name still leads to the file that was scanned.
  bool keep_identities = false;
  // Keep each entry's owner, for the breakdown by owner (--by owner); on Windows a walk then
  // opens every file once more to read it.
  bool keep_owners = false;
  // Where the scan publishes its progress, for the run's progress line; none: nobody watches.
  ProgressCounters* progress = nullptr;
  // Keep owners where that costs nearly nothing (the Linux walk, the MFT read), for the Parquet
  // table's owner columns; a Windows walk then keeps none unless keep_owners asks.
  bool keep_cheap_owners = false;
  // Files that are simply not there for the scan: the run's own outputs while they are being
  // made. Neither counted nor reported as left out.
  std::vector<OwnFile> own_files = {};
};

}  // namespace zds
