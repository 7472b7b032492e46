// Loading the file handler and the module handler that a firmware package
// names for one of its files.
//
// The package only chooses among the handlers this toolset ships: a name
// such as "HexParse.dll" or "C:\pkg\bootstage.DLL" is reduced to its stem
// ("hexparse") and, when the stem is a known handler, "<stem>.so" is loaded
// by bare name from the toolset's own library folders, never from the
// package. Any other name fails like a library that cannot be loaded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dynlib.h"
#include "zym/handler.h"

namespace zym {

// Which file-handler names a caller requires.
enum class FileHandlerNeeds {
  // OpenFwFile, ResetFwFile, CloseFwFile, GetErrorString, GetNextFwRecord,
  // ValidateFwFile (the S- and X-family plug-ins).
  Download,
  // The same six, with OpenFwFileEx standing in for OpenFwFile when the
  // handler has it (the serial-boot plug-ins).
  DownloadEx,
  // CloseFwFile, GetErrorString, GetNextFwRecord, ResetFwFile and either
  // open function, OpenFwFileEx first (the support library, which only reads).
  Read,
};

struct FileHandlerApi {
  // The open function the caller uses: OpenFwFileEx when the caller takes it
  // and the handler has it, else OpenFwFile.
  OpenFwFileFn Open = nullptr;
  OpenFwFileFn OpenFwFile = nullptr;
  OpenFwFileFn OpenFwFileEx = nullptr;
  ResetFwFileFn ResetFwFile = nullptr;
  CloseFwFileFn CloseFwFile = nullptr;
  GetErrorStringFn GetErrorString = nullptr;
  GetNextFwRecordFn GetNextFwRecord = nullptr;
  ValidateFwFileFn ValidateFwFile = nullptr;  // null only when not required
  // Optional names.
  GetFwFileTypeFn GetFwFileType = nullptr;
  GetFwFileExtFn GetFwFileExt = nullptr;
  GetFwFileHeaderFn GetFwFileHeader = nullptr;
};

struct ModuleHandlerApi {
  InitialiseFn Initialise = nullptr;
  DoDownloadFn DoDownload = nullptr;
  GetBytesTransferredFn GetBytesTransferred = nullptr;
  AbortFn Abort = nullptr;  // required although nobody calls it
  InitialiseVRXCOMPORTFn InitialiseVRXCOMPORT = nullptr;  // optional
};

class HandlerBinder {
 public:
  static constexpr const char* kFileHandlerFailure = "Download failed, failed to load file handler dll";
  static constexpr const char* kModuleHandlerFailure = "Download failed, failed to load module handler dll";

  // The handlers this toolset ships.
  HandlerBinder();
  // Tests: accept these stems instead.
  explicit HandlerBinder(std::vector<std::string> knownStems);
  ~HandlerBinder() = default;
  HandlerBinder(const HandlerBinder&) = delete;
  HandlerBinder& operator=(const HandlerBinder&) = delete;

  // Last component after '/' or '\', lower-cased, ".dll" or ".so" dropped.
  static std::string stemOf(std::string_view name);

  // Each frees a handler of its kind still held first. False: nothing of that
  // kind is held, error() is the caller's text and cause() says why.
  bool loadFileHandler(std::string_view name, FileHandlerNeeds needs);
  bool loadModuleHandler(std::string_view name);

  bool fileLoaded() const { return file_.has_value(); }
  bool moduleLoaded() const { return module_.has_value(); }
  const FileHandlerApi& file() const { return fileApi_; }
  const ModuleHandlerApi& module() const { return moduleApi_; }
  std::string filePath() const { return file_ ? file_->path() : std::string(); }
  std::string modulePath() const { return module_ ? module_->path() : std::string(); }

  void unloadFileHandler();
  void unloadModuleHandler();
  // Frees both (the calling order of a package file: file handler closed by
  // the caller first, then both libraries freed).
  void unload();

  // The text the caller reports for the last failure.
  const std::string& error() const { return error_; }
  // The cause of the last failure: the name refused, the library or the
  // function missing.
  const std::string& cause() const { return cause_; }

 private:
  std::optional<dynlib::Library> loadKnown(std::string_view name, const char* failureText);
  bool fail(const char* failureText, std::string cause);

  std::vector<std::string> known_;
  std::optional<dynlib::Library> file_;
  std::optional<dynlib::Library> module_;
  FileHandlerApi fileApi_;
  ModuleHandlerApi moduleApi_;
  std::string error_;
  std::string cause_;
};

}  // namespace zym
