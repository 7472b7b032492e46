/*
 * Unpacks a cabinet by letting libmspack parse and decompress it while the callbacks here stand in
 * for its file system. extractCabinet fills an IoSystem with those callbacks, opens the source,
 * checks the member names and the total of their declared sizes, and only then hands the members
 * one by one to writeMember. That function puts the output descriptor and byte limit into the
 * shared IoSystem before it calls extract, and ioOpen and ioWrite pick them up there, so one
 * IoSystem can serve only one member at a time. Files and folders are recorded in ExtractResult as
 * they are made, and undoExtraction works from that record.
 */
#include "cab_extract.h"

#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "platform/files.h"
#include "support/extraction_folder.h"

namespace zym::pkgstore {

namespace {

// Names the decompressor hands back to our file system when it opens the
// cabinet held in memory or the member being written.
constexpr char kMemoryCabinet[] = "\x01memory-cabinet";
constexpr char kMemberOutput[] = "\x01member-output";

// The fixed part of a cabinet header; isEmptyCabinet needs nothing beyond it, as the last field it
// reads ends at byte 31.
constexpr std::size_t kCabHeaderSize = 36;

// One open file of the decompressor: the cabinet (a descriptor or bytes in
// memory) or the member being written.
struct IoFile {
  enum class Kind { CabinetFd, CabinetMemory, Member } kind;
  // Owned by this object only for CabinetFd; for Member it is borrowed from writeMember.
  int fd = -1;
  std::span<const std::uint8_t> bytes{};
  // Used only for CabinetMemory. ioRead and ioSeek keep it between 0 and bytes.size(), so the
  // subtraction in ioRead cannot wrap.
  std::size_t pos = 0;
  struct IoSystem* system = nullptr;
};

// The decompressor's view of the file system: it may read the cabinet and
// write the one member we are extracting, nothing else.
struct IoSystem {
  // ioOpen casts the mspack_system pointer straight back to IoSystem, which works only while this
  // stays the first member.
  mspack_system sys{};  // first, so the decompressor's pointer is ours
  const CabinetSource* source = nullptr;
  // Is -1 except while writeMember is extracting, and ioOpen refuses to open the output as long as
  // it is.
  int memberFd = -1;
  std::uint64_t memberLimit = 0;
  // Serves as the running total for the limit, as the position ioTell reports, and as the final
  // check that the member came out complete.
  std::uint64_t memberWritten = 0;
  // Lets writeMember tell a member that is too long from a failed write, since ioWrite returns -1
  // for both.
  bool memberOverflow = false;
};

IoFile* asIo(mspack_file* f) { return reinterpret_cast<IoFile*>(f); }

// Returns nullptr for any name or mode it does not expect, which libmspack treats as a failed
// open. The cabinet can be opened more than once, each time with its own IoFile and read position.
mspack_file* ioOpen(mspack_system* self, const char* filename, int mode) {
  auto* io = reinterpret_cast<IoSystem*>(self);
  auto file = std::make_unique<IoFile>();
  file->system = io;
  if (mode == MSPACK_SYS_OPEN_READ) {
    // Non-empty bytes select the memory source and the path is then ignored, the same rule
    // extractCabinet uses when it picks the name to open.
    if (!io->source->bytes.empty() && std::strcmp(filename, kMemoryCabinet) == 0) {
      file->kind = IoFile::Kind::CabinetMemory;
      file->bytes = io->source->bytes;
    } else if (io->source->bytes.empty() && io->source->path == filename) {
      file->kind = IoFile::Kind::CabinetFd;
      file->fd = open(filename, O_RDONLY | O_CLOEXEC);
      if (file->fd < 0) return nullptr;
    } else {
      return nullptr;
    }
  } else if (mode == MSPACK_SYS_OPEN_WRITE && std::strcmp(filename, kMemberOutput) == 0 && io->memberFd >= 0) {
    file->kind = IoFile::Kind::Member;
    file->fd = io->memberFd;
  } else {
    return nullptr;
  }
  // Ownership passes to libmspack here and comes back in ioClose, which deletes the object. On the
  // failure returns above, the unique_ptr still frees it.
  return reinterpret_cast<mspack_file*>(file.release());
}

void ioClose(mspack_file* f) {
  IoFile* file = asIo(f);
  if (file == nullptr) return;
  // The member's descriptor belongs to the extraction, which renames it.
  if (file->kind == IoFile::Kind::CabinetFd && file->fd >= 0) close(file->fd);
  delete file;
}

int ioRead(mspack_file* f, void* buffer, int bytes) {
  IoFile* file = asIo(f);
  if (file == nullptr || bytes < 0) return -1;
  if (file->kind == IoFile::Kind::CabinetMemory) {
    const std::size_t left = file->bytes.size() - file->pos;
    // A read near the end is cut short: with 100 bytes, pos 90 and 32 requested, 10 are copied. At
    // the end it returns 0, which means end of file.
    const std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(bytes));
    std::memcpy(buffer, file->bytes.data() + file->pos, n);
    file->pos += n;
    return static_cast<int>(n);
  }
  if (file->kind != IoFile::Kind::CabinetFd) return -1;
  int total = 0;
  auto* out = static_cast<char*>(buffer);
  // read may deliver less than asked for, so the loop goes on until the buffer is full or the file
  // ends; a short total therefore means end of file.
  while (total < bytes) {
    const ssize_t n = read(file->fd, out + total, static_cast<std::size_t>(bytes - total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    total += static_cast<int>(n);
  }
  return total;
}

int ioWrite(mspack_file* f, void* buffer, int bytes) {
  IoFile* file = asIo(f);
  if (file == nullptr || file->kind != IoFile::Kind::Member || bytes < 0) return -1;
  IoSystem* io = file->system;
  // The declared size is all a member may yield, whatever its data says.
  if (io->memberWritten + static_cast<std::uint64_t>(bytes) > io->memberLimit) {
    // The whole block is refused, not just the excess: with a limit of 1000 and 900 written, a
    // block of 200 writes nothing and fails the member.
    io->memberOverflow = true;
    return -1;
  }
  if (!fs::writeAll(file->fd, std::string_view(static_cast<const char*>(buffer), static_cast<std::size_t>(bytes))))
    return -1;
  io->memberWritten += static_cast<std::uint64_t>(bytes);
  return bytes;
}

int ioSeek(mspack_file* f, off_t offset, int mode) {
  IoFile* file = asIo(f);
  if (file == nullptr) return -1;
  if (file->kind == IoFile::Kind::CabinetMemory) {
    off_t base = 0;
    switch (mode) {
      case MSPACK_SYS_SEEK_START: base = 0; break;
      case MSPACK_SYS_SEEK_CUR: base = static_cast<off_t>(file->pos); break;
      case MSPACK_SYS_SEEK_END: base = static_cast<off_t>(file->bytes.size()); break;
      default: return -1;
    }
    const off_t target = base + offset;
    // A target equal to the size is allowed, and the next read then returns 0. Anything further is
    // refused, which keeps pos in range.
    if (target < 0 || target > static_cast<off_t>(file->bytes.size())) return -1;
    file->pos = static_cast<std::size_t>(target);
    return 0;
  }
  if (file->kind != IoFile::Kind::CabinetFd) return -1;
  int whence = SEEK_SET;
  switch (mode) {
    case MSPACK_SYS_SEEK_START: whence = SEEK_SET; break;
    case MSPACK_SYS_SEEK_CUR: whence = SEEK_CUR; break;
    case MSPACK_SYS_SEEK_END: whence = SEEK_END; break;
    default: return -1;
  }
  // lseek gives the new offset, but the callback must return 0 on success, so the offset is
  // reduced to a plain result.
  return lseek(file->fd, offset, whence) < 0 ? -1 : 0;
}

off_t ioTell(mspack_file* f) {
  IoFile* file = asIo(f);
  if (file == nullptr) return -1;
  if (file->kind == IoFile::Kind::CabinetMemory) return static_cast<off_t>(file->pos);
  if (file->kind == IoFile::Kind::CabinetFd) return lseek(file->fd, 0, SEEK_CUR);
  return static_cast<off_t>(file->system->memberWritten);
}

// The decompressor's own remarks on damaged data; the result code says enough.
void ioMessage(mspack_file*, const char*, ...) {}

void* ioAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }
void ioFree(void* ptr) { std::free(ptr); }
// libmspack passes the source first and the destination second, the reverse of memmove, so the
// arguments are swapped here.
void ioCopy(void* src, void* dest, size_t bytes) { std::memmove(dest, src, bytes); }

const char* errorText(int code) {
  switch (code) {
    case MSPACK_ERR_OPEN: return "cannot be opened";
    case MSPACK_ERR_READ: return "cannot be read";
    case MSPACK_ERR_WRITE: return "cannot be written";
    case MSPACK_ERR_SEEK: return "cannot be read (seek failed)";
    case MSPACK_ERR_NOMEMORY: return "out of memory";
    case MSPACK_ERR_SIGNATURE: return "is not a cabinet";
    case MSPACK_ERR_DATAFORMAT: return "is damaged";
    case MSPACK_ERR_CHECKSUM: return "fails its checksum";
    case MSPACK_ERR_DECRUNCH: return "cannot be decompressed";
    default: return "cannot be read";
  }
}

// A readable cabinet header that declares no folders and no members: the
// decompressor refuses such a cabinet, but it is a valid, empty package.
bool isEmptyCabinet(const CabinetSource& source) {
  std::string header;
  if (!source.bytes.empty()) {
    header.assign(reinterpret_cast<const char*>(source.bytes.data()),
                  std::min(source.bytes.size(), kCabHeaderSize));
  } else {
    auto text = fs::readFile(source.path, kCabHeaderSize);
    if (!text) return false;
    header = *text;
  }
  if (header.size() < kCabHeaderSize || header.compare(0, 4, "MSCF") != 0) return false;
  auto u16 = [&](std::size_t at) {
    // Header fields are little-endian: bytes 34 12 (hex) give 0x1234. The cast to unsigned char
    // keeps bytes of 0x80 and above from being sign-extended.
    return static_cast<unsigned>(static_cast<unsigned char>(header[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(header[at + 1])) << 8;
  };
  const unsigned folders = u16(26), files = u16(28), flags = u16(30);
  // The two lowest flag bits say that a previous or next cabinet belongs to the same set. Such a
  // cabinet is one piece of something larger, so it does not count as empty.
  const bool continued = (flags & 0x3) != 0;
  return folders == 0 && files == 0 && !continued;
}

// Makes the folders of a destination chain that are missing; failures are
// left to the extraction, which then cannot open the folder.
void makeFolderChain(const std::string& folder, std::vector<std::string>& created) {
  // For "/var/pkg/" this tries "/var" and then "/var/pkg"; starting at 1 skips the root slash.
  // Text after the last slash is not made, which is why the folder has to end in one.
  for (std::size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    const std::string prefix = folder.substr(0, at);
    // Only folders mkdir really made are recorded, so undoExtraction leaves those that were
    // already there alone.
    if (mkdir(prefix.c_str(), 0700) == 0) created.push_back(prefix);
  }
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    // Swapping hands the old descriptor to the source object, whose destructor closes it.
    std::swap(fd_, o.fd_);
    return *this;
  }
  Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Writes one member below root: its folders made and entered without
// following links, its bytes into a fresh private file renamed over the
// target. False (with *error) when it cannot be written.
bool writeMember(int root, const std::string& folder, const std::string& relative, mscabd_file* member,
                 mscab_decompressor* cabd, IoSystem& io, ExtractResult& result) {
  // Holds the folder currently entered, while dir is the plain number used in the calls. As long
  // as dir equals root, owned is empty, so the caller's root is not closed here.
  Fd owned;
  int dir = root;
  std::size_t start = 0;
  for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
    const std::string component = relative.substr(start, slash - start);
    if (mkdirat(dir, component.c_str(), 0700) == 0) {
      result.createdFolders.push_back(folder + relative.substr(0, slash));
    } else if (errno != EEXIST) {
      result.error = "Cannot create folder " + folder + relative.substr(0, slash) + ": " + std::strerror(errno);
      return false;
    }
    // Opening relative to dir, one component at a time, ties each step to the folder already
    // entered. With O_NOFOLLOW a symbolic link in place of the folder makes the open fail, also
    // when mkdirat reported EEXIST.
    Fd next(openat(dir, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (next.get() < 0) {
      result.error = "Cannot enter folder " + folder + relative.substr(0, slash) + ": " + std::strerror(errno);
      return false;
    }
    // After the swap, next holds the parent folder and closes it at the end of this round, so a
    // deep path keeps few descriptors open.
    owned = std::move(next);
    dir = owned.get();
    start = slash + 1;
  }
  const std::string leaf = relative.substr(start);

  // Shared by all calls in the process, so threads extracting at the same time get different
  // temporary names; the process id separates processes.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = ".pkgstore-" + std::to_string(getpid()) + "-" + std::to_string(++counter) + ".part";
    fd = openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a name already taken is worth another try with the next number. Any other error would
    // repeat, and errno is kept for the message below.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    result.error = "Cannot write " + folder + relative + ": " + std::strerror(errno);
    return false;
  }
  // These four fields must be set afresh before each extract call, because ioOpen and ioWrite read
  // them and the previous member's values are still there.
  io.memberFd = fd;
  io.memberLimit = member->length;
  io.memberWritten = 0;
  io.memberOverflow = false;
  const int err = cabd->extract(cabd, member, kMemberOutput);
  // Cleared before the descriptor is closed, so that no later open can pick up a closed number.
  io.memberFd = -1;
  const bool closed = close(fd) == 0;
  // Success needs all three: no error from libmspack, exactly the declared number of bytes, and a
  // clean close, since close can report a write that failed late. Otherwise the temporary file is
  // removed and the target stays untouched.
  if (err != MSPACK_ERR_OK || io.memberWritten != member->length || !closed) {
    unlinkat(dir, temp.c_str(), 0);
    if (io.memberOverflow)
      result.error = "Member " + relative + " holds more data than its declared size";
    else
      result.error = "Member " + relative + " " + errorText(err == MSPACK_ERR_OK ? MSPACK_ERR_WRITE : err);
    return false;
  }
  // Both names are relative to the same folder descriptor, so the finished file replaces the
  // target in one step within one folder.
  if (renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0) {
    result.error = "Cannot write " + folder + relative + ": " + std::strerror(errno);
    unlinkat(dir, temp.c_str(), 0);
    return false;
  }
  result.files.push_back(folder + relative);
  return true;
}

// Shows a refused name with its control characters escaped.
std::string printable(const char* name) {
  std::string out;
  for (const char* p = name; *p; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    // A line feed in a name becomes the four characters \x0A. Bytes from 0x80 up pass unchanged,
    // so UTF-8 text stays readable.
    if (c < 0x20 || c == 0x7F) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += *p;
    }
  }
  return out;
}

}  // namespace

ExtractResult extractCabinet(const CabinetSource& source, const std::string& folder,
                             std::uint64_t maxUnpackedBytes) {
  ExtractResult result;
  // Declared before cabd so that it is destroyed after it; the decompressor keeps using the
  // callbacks in io.sys until then.
  IoSystem io;
  io.source = &source;
  io.sys.open = ioOpen;
  io.sys.close = ioClose;
  io.sys.read = ioRead;
  io.sys.write = ioWrite;
  io.sys.seek = ioSeek;
  io.sys.tell = ioTell;
  io.sys.message = ioMessage;
  io.sys.alloc = ioAlloc;
  io.sys.free = ioFree;
  io.sys.copy = ioCopy;
  io.sys.null_ptr = nullptr;

  const std::string shownName = source.bytes.empty() ? source.path : std::string("cabinet in memory");
  std::unique_ptr<mscab_decompressor, void (*)(mscab_decompressor*)> cabd(
      mspack_create_cab_decompressor(&io.sys), mspack_destroy_cab_decompressor);
  if (!cabd) {
    result.error = "Cannot read cabinets: out of memory";
    return result;
  }
  const char* openName = source.bytes.empty() ? source.path.c_str() : kMemoryCabinet;
  mscabd_cabinet* cab = cabd->open(cabd.get(), openName);
  if (cab == nullptr) {
    const int err = cabd->last_error(cabd.get());
    // libmspack reports a cabinet without folders or members as a format error, so the header is
    // looked at again before the error is believed. An empty package still gets its destination
    // folder.
    if (err == MSPACK_ERR_DATAFORMAT && isEmptyCabinet(source)) {
      makeFolderChain(folder, result.createdFolders);
      result.status = ExtractStatus::Ok;
    } else {
      result.error = "Cabinet " + shownName + " " + errorText(err);
    }
    return result;
  }
  // Declared after cabd, so the cabinet is closed while its decompressor still exists. The file
  // pointers collected in members belong to the cabinet and are valid only until then.
  std::unique_ptr<mscabd_cabinet, std::function<void(mscabd_cabinet*)>> cabGuard(
      cab, [&](mscabd_cabinet* c) { cabd->close(cabd.get(), c); });

  // All names are checked and kept before the first write, so one bad name at the end of the
  // cabinet still leaves the disk untouched.
  std::vector<std::pair<mscabd_file*, std::string>> members;
  for (mscabd_file* f = cab->files; f != nullptr; f = f->next) {
    auto relative = normaliseMemberName(f->filename ? f->filename : "");
    if (!relative) {
      result.status = ExtractStatus::Refused;
      result.error = "Cabinet " + shownName + " names a member outside its folder or without a usable name: \"" +
                     printable(f->filename ? f->filename : "") + "\"";
      return result;
    }
    members.emplace_back(f, std::move(*relative));
  }
  // Every member is held to its declared size while it is written, so the
  // declared sizes bound what the whole cabinet can write.
  std::uint64_t declared = 0;
  for (const auto& member : members) declared += static_cast<std::uint64_t>(member.first->length);
  if (declared > maxUnpackedBytes) {
    result.status = ExtractStatus::Refused;
    result.error = "Cabinet " + shownName + " would unpack to " + std::to_string(declared) +
                   " bytes, more than the " + std::to_string(maxUnpackedBytes) + " bytes a package may hold";
    return result;
  }

  // Comes after both refusals, so a Refused result has made no folders either.
  makeFolderChain(folder, result.createdFolders);
  // Links are followed here, unlike below it: the caller chose the destination, and only the
  // member folders come from the cabinet.
  Fd root(open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (root.get() < 0) {
    result.error = "Cannot open folder " + folder + ": " + std::strerror(errno);
    return result;
  }
  for (auto& [file, relative] : members) {
    // The first failure ends the run. The status is still Damaged from its default, and result
    // lists the members already written.
    if (!writeMember(root.get(), folder, relative, file, cabd.get(), io, result)) return result;
  }
  result.status = ExtractStatus::Ok;
  return result;
}

void undoExtraction(const ExtractResult& result) {
  // Files go first because rmdir removes only empty folders. Folders go in reverse because a
  // parent is recorded before its child: "a/b" must go before "a".
  for (auto it = result.files.rbegin(); it != result.files.rend(); ++it) unlink(it->c_str());
  for (auto it = result.createdFolders.rbegin(); it != result.createdFolders.rend(); ++it) rmdir(it->c_str());
}

}  // namespace zym::pkgstore
