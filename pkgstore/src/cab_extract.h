// Unpacking a cabinet archive into a folder.
//
// Member names come from outside: every name is checked before anything is
// written (see zym::normaliseMemberName), folders below the destination are
// made and walked without following symbolic links, and each member is
// written to a fresh private file that is then renamed over its target, so a
// link planted at a target is replaced, never written through. A member
// never yields more bytes than the cabinet declares for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zym::pkgstore {

enum class ExtractStatus {
  Ok,       // every member written
  Damaged,  // the cabinet could not be read or a member not written; files lists what was written
  Refused,  // a member name would lie outside the folder, or the members declare more
            // than maxUnpackedBytes in all; nothing was written
};

struct ExtractResult {
  ExtractStatus status = ExtractStatus::Damaged;
  // Full paths (folder + member name, '/' separated) of the files written, in
  // cabinet order.
  std::vector<std::string> files;
  // Folders this extraction made, in the order made (the destination chain
  // included).
  std::vector<std::string> createdFolders;
  std::string error;  // why it is not Ok
};

// Where the cabinet comes from: a file, or bytes in memory.
struct CabinetSource {
  std::string path;                       // used when bytes is empty
  std::span<const std::uint8_t> bytes{};  // the whole cabinet
};

// What the members of one package may declare in all. The largest firmware
// image (4 MiB) runs to about 10 MB as S-record text; a package carries a
// few such files per version and a few versions, so this is well above any
// real package and far below what fills a temporary folder.
inline constexpr std::uint64_t kMaxUnpackedBytes = 256u << 20;

// Unpacks source into folder ("" = the current folder; otherwise ending in
// '/'). The folder chain is made first where missing. A cabinet whose members
// declare more than maxUnpackedBytes together is Refused.
ExtractResult extractCabinet(const CabinetSource& source, const std::string& folder,
                             std::uint64_t maxUnpackedBytes = kMaxUnpackedBytes);

// Deletes the files an extraction wrote and removes the folders it made (as
// far as they are empty), newest first.
void undoExtraction(const ExtractResult& result);

}  // namespace zym::pkgstore
