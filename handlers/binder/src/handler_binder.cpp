/*
 * Turns a handler name into a loaded library and a table of its functions, with the file handler
 * and the module handler held independently. A load first drops the handler of its own kind, then
 * reduces the name to a stem, and asks the dynamic loader only if that stem is known. Functions
 * are collected in a local table; table and library become members only once no required name is
 * missing, so a failed load leaves that kind empty. Pointers copied from a table go stale at the
 * next load or unload of that kind.
 */
#include "handlers/handler_binder.h"

#include <algorithm>

namespace zym {
namespace {

// Maps ASCII letters only, so a stem does not depend on the process locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Fetches name into *into; a required one that is missing is noted (the first
// one only) in *missing.
template <class F>
void fetch(const dynlib::Library& lib, const char* name, F* into, bool required, std::string* missing) {
  *into = lib.function<F>(name);
  if (!*into && required && missing->empty()) *missing = name;
}

}  // namespace

HandlerBinder::HandlerBinder() : HandlerBinder(std::vector<std::string>{"hexparse", "bootstage", "ramstage"}) {}

// Stems are compared exactly with the result of stemOf, so an entry with capitals or an ending
// such as ".so" would never match.
HandlerBinder::HandlerBinder(std::vector<std::string> knownStems) : known_(std::move(knownStems)) {}

std::string HandlerBinder::stemOf(std::string_view name) {
  const size_t slash = name.find_last_of("/\\");
  std::string stem(slash == std::string_view::npos ? name : name.substr(slash + 1));
  std::transform(stem.begin(), stem.end(), stem.begin(), lower);
  // Only one ending is dropped: "hexparse.so.dll" becomes "hexparse.so", which is no built-in
  // stem.
  if (endsWith(stem, ".dll"))
    stem.resize(stem.size() - 4);
  else if (endsWith(stem, ".so"))
    stem.resize(stem.size() - 3);
  return stem;
}

bool HandlerBinder::fail(const char* failureText, std::string cause) {
  error_ = failureText;
  cause_ = std::move(cause);
  return false;
}

std::optional<dynlib::Library> HandlerBinder::loadKnown(std::string_view name, const char* failureText) {
  const std::string stem = stemOf(name);
  // A name such as "pkg/" or ".dll" leaves an empty stem, refused here whatever the list holds.
  if (stem.empty() || std::find(known_.begin(), known_.end(), stem) == known_.end()) {
    fail(failureText, "\"" + std::string(name) + "\" names no handler of this toolset");
    return std::nullopt;
  }
  std::string why;
  auto lib = dynlib::Library::load(stem + ".so", &why);
  if (!lib) fail(failureText, why);
  return lib;
}

bool HandlerBinder::loadFileHandler(std::string_view name, FileHandlerNeeds needs) {
  // Comes before the name check, so even a refused name leaves no file handler loaded.
  unloadFileHandler();
  auto lib = loadKnown(name, kFileHandlerFailure);
  if (!lib) return false;
  FileHandlerApi api;
  std::string missing;
  const bool takesEx = needs != FileHandlerNeeds::Download;
  if (takesEx) fetch(*lib, HANDLER_OPEN_FW_FILE_EX, &api.OpenFwFileEx, false, &missing);
  // Required only while no OpenFwFileEx was found; for Download that one is not looked up, so
  // OpenFwFile must exist. If both are missing, the cause names OpenFwFile.
  fetch(*lib, HANDLER_OPEN_FW_FILE, &api.OpenFwFile, api.OpenFwFileEx == nullptr, &missing);
  api.Open = api.OpenFwFileEx ? api.OpenFwFileEx : api.OpenFwFile;
  fetch(*lib, HANDLER_RESET_FW_FILE, &api.ResetFwFile, true, &missing);
  fetch(*lib, HANDLER_CLOSE_FW_FILE, &api.CloseFwFile, true, &missing);
  fetch(*lib, HANDLER_GET_ERROR_STRING, &api.GetErrorString, true, &missing);
  fetch(*lib, HANDLER_GET_NEXT_FW_RECORD, &api.GetNextFwRecord, true, &missing);
  fetch(*lib, HANDLER_VALIDATE_FW_FILE, &api.ValidateFwFile, needs != FileHandlerNeeds::Read, &missing);
  fetch(*lib, HANDLER_GET_FW_FILE_TYPE, &api.GetFwFileType, false, &missing);
  fetch(*lib, HANDLER_GET_FW_FILE_EXT, &api.GetFwFileExt, false, &missing);
  fetch(*lib, HANDLER_GET_FW_FILE_HEADER, &api.GetFwFileHeader, false, &missing);
  // The library is still a local here, so returning releases it and leaves the members cleared.
  if (!missing.empty()) return fail(kFileHandlerFailure, "Library \"" + lib->path() + "\" has no function \"" + missing + "\"");
  fileApi_ = api;
  file_ = std::move(lib);
  return true;
}

bool HandlerBinder::loadModuleHandler(std::string_view name) {
  unloadModuleHandler();
  auto lib = loadKnown(name, kModuleHandlerFailure);
  if (!lib) return false;
  ModuleHandlerApi api;
  std::string missing;
  fetch(*lib, HANDLER_INITIALISE, &api.Initialise, true, &missing);
  fetch(*lib, HANDLER_DO_DOWNLOAD, &api.DoDownload, true, &missing);
  fetch(*lib, HANDLER_GET_BYTES_TRANSFERRED, &api.GetBytesTransferred, true, &missing);
  fetch(*lib, HANDLER_ABORT, &api.Abort, true, &missing);
  fetch(*lib, HANDLER_INITIALISE_VRXCOMPORT, &api.InitialiseVRXCOMPORT, false, &missing);
  if (!missing.empty())
    return fail(kModuleHandlerFailure, "Library \"" + lib->path() + "\" has no function \"" + missing + "\"");
  moduleApi_ = api;
  module_ = std::move(lib);
  return true;
}

void HandlerBinder::unloadFileHandler() {
  // Cleared before the library goes, so the table does not point into freed code.
  fileApi_ = FileHandlerApi{};
  file_.reset();
}

void HandlerBinder::unloadModuleHandler() {
  moduleApi_ = ModuleHandlerApi{};
  module_.reset();
}

void HandlerBinder::unload() {
  unloadFileHandler();
  unloadModuleHandler();
}

}  // namespace zym
