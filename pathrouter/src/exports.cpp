// The router's exports: path selection, the path dialog and the forwarders
// to the provider's channel operations.
#include <dlfcn.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "path_form.h"
#include "path_record.h"
#include "path_registry.h"
#include "platform/files.h"
#include "provider_library.h"

using namespace zym;
using namespace zym::router;

namespace {

template <class F>
void fetch(const dynlib::Library& lib, const char* name, F* into) {
  *into = lib.function<F>(name);
}

// Looks up serial and parallel operations alike, whatever the path's type.
// hasRequiredEntryPoints() then rejects the record if one needed for its type is null; a null one
// of the other type stays in the record and makes its forwarder return PR_NO_FUNCTION.
void fetchEntryPoints(const dynlib::Library& lib, TpPath* p) {
  fetch(lib, "CreatePath", &p->CreatePath);
  fetch(lib, "SetConfig", &p->SetConfig);
  fetch(lib, "DestroyPath", &p->DestroyPath);
  fetch(lib, "ProviderSpecificCommand", &p->ProviderSpecificCommand);
  fetch(lib, "ParallelOpen", &p->ParallelOpen);
  fetch(lib, "ParallelClose", &p->ParallelClose);
  fetch(lib, "ParallelWrite", &p->ParallelWrite);
  fetch(lib, "ParallelRead", &p->ParallelRead);
  fetch(lib, "ParallelVerifyWrite", &p->ParallelVerifyWrite);
  fetch(lib, "ParallelVerifyRead", &p->ParallelVerifyRead);
  fetch(lib, "SerialOpen", &p->SerialOpen);
  fetch(lib, "SerialClose", &p->SerialClose);
  fetch(lib, "SerialWrite", &p->SerialWrite);
  fetch(lib, "SerialRead", &p->SerialRead);
  fetch(lib, "SerialGetInAmount", &p->SerialGetInAmount);
  fetch(lib, "SerialGetOutAmount", &p->SerialGetOutAmount);
}

// Either type needs the general operations and then those of its own kind; an unknown type is
// refused. UserConfig and GetConfig are not asked for here, as the dialog's configuration step
// looks them up itself.
bool hasRequiredEntryPoints(const TpPath* p, int32_t pathType) {
  if (!p->CreatePath || !p->SetConfig || !p->DestroyPath || !p->ProviderSpecificCommand) return false;
  if (pathType == PATH_TYPE_PARALLEL)
    return p->ParallelOpen && p->ParallelClose && p->ParallelWrite && p->ParallelRead && p->ParallelVerifyWrite &&
           p->ParallelVerifyRead;
  if (pathType == PATH_TYPE_SERIAL)
    return p->SerialOpen && p->SerialClose && p->SerialWrite && p->SerialRead && p->SerialGetInAmount &&
           p->SerialGetOutAmount;
  return false;
}

char* copyText(const std::string& text) {
  char* copy = new (std::nothrow) char[text.size() + 1];
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Accepts a half-filled record, since selectPath() also calls it when a step fails. It does not
// destroy the provider's path object: DestroyPath has to run before this, because dlclose can
// unload the code it points to.
void freeRecord(TpPath* p) {
  if (!p) return;
  if (p->ProviderModule) dlclose(p->ProviderModule);
  delete[] p->Name;
  delete p;
}

// Finds the key, reads the stored values, loads the provider, checks its operations, then creates
// and configures its path object. *pathType is set as soon as the key is found, so it can hold a
// real type even when a later step fails. *path is untouched until a record exists, so the caller
// starts it at null.
TpResult selectPath(int32_t* pathType, uint32_t id, TpPath** path) {
  *pathType = -1;
  std::optional<FoundPath> found;
  TpResult r = findPathKey(id, registry::Access::Read, &found);
  if (r != PR_OK) return r;
  *pathType = found->pathType;

  StoredPath stored;
  registry::Status why;
  if (!readStoredPath(found->key, &stored, &why)) {
    debug::output("pathrouter: cannot read path " + std::to_string(id) + ": " + registry::statusText(why));
    return PR_SYSTEM;
  }

  auto* record = new (std::nothrow) TpPath{};
  if (!record) return PR_MEMORY;
  *path = record;
  auto fail = [&](TpResult result) {
    freeRecord(record);
    *path = nullptr;
    return result;
  };

  std::string error;
  auto lib = loadProvider(stored.provider, &error);
  if (!lib) {
    debug::output("pathrouter: " + error);
    return fail(PR_SYSTEM);
  }
  // The lookups come before release(), which hands the library handle over to the record; from
  // then on freeRecord() closes it.
  fetchEntryPoints(*lib, record);
  record->ProviderModule = lib->release();
  if (!hasRequiredEntryPoints(record, found->pathType)) {
    debug::output("pathrouter: provider \"" + stored.provider + "\" lacks an entry point for this path type");
    return fail(PR_SYSTEM);
  }

  r = record->CreatePath(&record->ProviderPath);
  if (r != PR_OK) return fail(r);
  // The block points into the local stored.config and is valid only until this function returns.
  r = record->SetConfig(record->ProviderPath, reinterpret_cast<const PathConfigBlock*>(stored.config.data()));
  if (r != PR_OK) {
    // fail() closes the library, so the provider's object has to go first.
    record->DestroyPath(record->ProviderPath);
    return fail(r);
  }
  record->Name = copyText(stored.userName);
  if (!record->Name) {
    record->DestroyPath(record->ProviderPath);
    return fail(PR_MEMORY);
  }
  return PR_OK;
}

// Digits only, fitting 32 bits.
bool parsePathId(const std::string& text, uint32_t* id) {
  // Ten digits are enough for the largest id, 4294967295, and cannot overflow the 64-bit sum.
  // 4294967296 also has ten digits and is caught by the range check below; leading zeros are
  // accepted within the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFu) return false;
  *id = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

#define TP_EXPORT extern "C" ZYM_EXPORT TpResult ZYM_CALL

// Every forwarder: 12 when the provider lacks the operation, else its result.
#define FORWARD(entry, ...)                          \
  do {                                               \
    if (!path || !path->entry) return PR_NO_FUNCTION; \
    return path->entry(path->ProviderPath, __VA_ARGS__); \
  } while (0)
// A separate macro for operations without further arguments: FORWARD with nothing after the entry
// would leave a comma before the closing parenthesis.
#define FORWARD0(entry)                              \
  do {                                               \
    if (!path || !path->entry) return PR_NO_FUNCTION; \
    return path->entry(path->ProviderPath);          \
  } while (0)

// The locals let a caller pass null for either output. Exceptions become PR_FAILED here so that
// they do not cross the C interface.
TP_EXPORT TP_SelectPath(int32_t* pathType, uint32_t pathId, TpPath** path) {
  try {
    int32_t type = -1;
    TpPath* record = nullptr;
    TpResult r = selectPath(&type, pathId, &record);
    if (pathType) *pathType = type;
    if (path) *path = record;
    else if (record) freeRecord(record);  // nowhere to hand it; keep nothing behind
    return r;
  } catch (...) {
    if (path) *path = nullptr;
    return PR_FAILED;
  }
}

// typeMask goes in as the set of types to offer (3, both, when null) and comes back as the chosen
// type. TP_SelectPath then writes it again from the key it finds, or -1 if it finds none.
// Cancelling returns before an output is written.
TP_EXPORT TP_UserSelectPath(int32_t* typeMask, uint32_t* pathId, TpPath** path) {
  try {
    int32_t chosenType = 0;
    std::string idText;
    {
      TPathForm form;
      form.PathTypeMask = typeMask ? *typeMask : 3;
      form.RefreshPathGrids();
      if (ui::showDialog(form, pathFormView(), TPathForm::mrCancel) != TPathForm::mrOk) return PR_CANCELLED;
      chosenType = form.activeTab() == TPathForm::ParallelTab ? PATH_TYPE_PARALLEL : PATH_TYPE_SERIAL;
      idText = form.selectedCell(TPathForm::PathIdColumn);
    }
    if (typeMask) *typeMask = chosenType;
    uint32_t id = 0;
    if (!parsePathId(idText, &id)) return PR_FAILED;
    if (pathId) *pathId = id;
    return TP_SelectPath(typeMask, id, path);
  } catch (...) {
    return PR_FAILED;
  }
}

// Destroys the provider's object while its library is still loaded, then frees the record. The
// path, its name and its handles are invalid afterwards; a null path counts as done.
TP_EXPORT TP_DestroyPath(TpPath* path) {
  if (!path) return PR_OK;
  if (path->DestroyPath) path->DestroyPath(path->ProviderPath);
  freeRecord(path);
  return PR_OK;
}

// Hands out the record's own string, valid until TP_DestroyPath; the caller must not free it.
TP_EXPORT TP_PathName(TpPath* path, const char** name) {
  if (name) *name = path ? path->Name : nullptr;
  return PR_OK;
}

// Both stay owned by the record: closing the module or destroying the provider path outside would
// make TP_DestroyPath do it a second time.
TP_EXPORT TP_GetProviderHandleAndPath(TpPath* path, void** module, void** providerPath) {
  if (module) *module = path ? path->ProviderModule : nullptr;
  if (providerPath) *providerPath = path ? path->ProviderPath : nullptr;
  return PR_OK;
}

TP_EXPORT TP_ProviderSpecificCommand(TpPath* path, PscBlock* block) { FORWARD(ProviderSpecificCommand, block); }
TP_EXPORT TP_ParallelOpen(TpPath* path, uint16_t dpmSize) { FORWARD(ParallelOpen, dpmSize); }
TP_EXPORT TP_ParallelClose(TpPath* path) { FORWARD0(ParallelClose); }
TP_EXPORT TP_ParallelRead(TpPath* path, uint16_t address, uint8_t* buffer, uint16_t length) {
  FORWARD(ParallelRead, address, buffer, length);
}
TP_EXPORT TP_ParallelWrite(TpPath* path, uint16_t address, const uint8_t* buffer, uint16_t length) {
  FORWARD(ParallelWrite, address, buffer, length);
}
TP_EXPORT TP_ParallelVerifyRead(TpPath* path, uint16_t address, uint8_t* buffer, uint16_t length,
                                uint16_t tries) {
  FORWARD(ParallelVerifyRead, address, buffer, length, tries);
}
TP_EXPORT TP_ParallelVerifyWrite(TpPath* path, uint16_t address, const uint8_t* buffer, uint16_t length,
                                 uint16_t tries) {
  FORWARD(ParallelVerifyWrite, address, buffer, length, tries);
}
TP_EXPORT TP_SerialOpen(TpPath* path, uint32_t baud, uint8_t dataBits, uint8_t parity, uint8_t stopBits) {
  FORWARD(SerialOpen, baud, dataBits, parity, stopBits);
}
TP_EXPORT TP_SerialClose(TpPath* path) { FORWARD0(SerialClose); }
TP_EXPORT TP_SerialRead(TpPath* path, uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  FORWARD(SerialRead, buffer, count, timeoutMs);
}
TP_EXPORT TP_SerialWrite(TpPath* path, const uint8_t* buffer, uint16_t* count, uint16_t timeoutMs) {
  FORWARD(SerialWrite, buffer, count, timeoutMs);
}
TP_EXPORT TP_SerialGetInAmount(TpPath* path, uint16_t* amount) { FORWARD(SerialGetInAmount, amount); }
TP_EXPORT TP_SerialGetOutAmount(TpPath* path, uint16_t* amount) { FORWARD(SerialGetOutAmount, amount); }
