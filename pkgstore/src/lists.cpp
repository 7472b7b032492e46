/*
 * Builds and frees the circular, doubly linked lists that callers receive. A list starts with a
 * head that carries no entry, so an empty list is a head linked to itself and a walk ends when it
 * is back at the head. The builders append in input order and, when an allocation throws, pass the
 * partial list to the matching free function. An entry of the feasible list owns a second list of
 * the same shape for its files.
 */
#include "lists.h"

#include <unistd.h>

#include <cstring>

namespace zym::pkgstore {

namespace {

char* copyText(const std::string& text) {
  // The extra byte takes the terminator, so an empty text becomes an array of one byte and not
  // null.
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A head node: texts null, linked to itself.
template <class Node>
Node* newHead() {
  Node* head = new Node{};
  head->next = head;
  head->prev = head;
  return head;
}

// Links a new, zeroed node at the end of the list, so a failure while its
// texts are copied leaves a list the free function can take apart.
template <class Node>
Node* appendNode(Node* head) {
  Node* node = new Node{};
  // Both links of the new node are set while head->prev still names the old last node; in an empty
  // list that is the head itself, so no special case is needed.
  node->prev = head->prev;
  node->next = head;
  head->prev->next = node;
  head->prev = node;
  return node;
}

void freeFileList(FeasibleFileEntry* head) {
  // Null when building the entry failed before its file list was made.
  if (head == nullptr) return;
  for (FeasibleFileEntry* node = head->next; node != head;) {
    FeasibleFileEntry* next = node->next;
    delete[] node->FILE_NAME;
    delete[] node->MODULE_DLL;
    delete[] node->MODULE_OPTIONS;
    delete[] node->FILE_DLL;
    delete[] node->FILE_OPTIONS;
    delete node;
    node = next;
  }
  delete head;
}

}  // namespace

ExtractedFileEntry* newExtractedList(const std::vector<std::string>& paths) {
  ExtractedFileEntry* head = newHead<ExtractedFileEntry>();
  try {
    for (const std::string& path : paths) appendNode(head)->path = copyText(path);
  } catch (...) {
    // The files stay on disk here; ExtractCabArchive undoes the extraction itself when this
    // throws.
    freeExtractedList(head, false);
    throw;
  }
  return head;
}

void freeExtractedList(ExtractedFileEntry* head, bool deleteFiles) {
  if (head == nullptr) return;
  for (ExtractedFileEntry* node = head->next; node != head;) {
    ExtractedFileEntry* next = node->next;
    // Only files go; a file already gone is no failure.
    if (deleteFiles && node->path != nullptr) unlink(node->path);
    // The text goes after unlink, which still needs it; a null path is fine for delete[].
    delete[] node->path;
    delete node;
    node = next;
  }
  delete head;
}

FeasibleFwEntry* newFeasibleList(const std::vector<FoundVersion>& versions) {
  FeasibleFwEntry* head = newHead<FeasibleFwEntry>();
  try {
    for (const FoundVersion& v : versions) {
      FeasibleFwEntry* e = appendNode(head);
      e->PACKAGE = copyText(v.PACKAGE);
      e->PACKAGE_NAME = copyText(v.PACKAGE_NAME);
      e->PACKAGE_VERSION = copyText(v.PACKAGE_VERSION);
      e->PACKAGE_RELEASE_DATE = copyText(v.PACKAGE_RELEASE_DATE);
      e->PACKAGE_RELEASE_NOTE = copyText(v.PACKAGE_RELEASE_NOTE);
      e->MODULE_ID = copyText(v.MODULE_ID);
      e->NETWORK_ID = copyText(v.NETWORK_ID);
      e->HARDWARE_FUNC_ID = copyText(v.HARDWARE_FUNC_ID);
      e->MODULE_NAME = copyText(v.MODULE_NAME);
      e->NETWORK_NAME = copyText(v.NETWORK_NAME);
      // A version without files gets a head linked to itself, not null.
      e->files = newHead<FeasibleFileEntry>();
      for (const FirmwareFileRecord& f : v.files) {
        FeasibleFileEntry* n = appendNode(e->files);
        n->FILE_NAME = copyText(f.FILE);
        n->MODULE_DLL = copyText(f.MODULE_DLL);
        n->MODULE_OPTIONS = copyText(f.MODULE_OPTIONS);
        n->FILE_DLL = copyText(f.FILE_DLL);
        n->FILE_OPTIONS = copyText(f.FILE_OPTIONS);
      }
    }
  } catch (...) {
    // If the third text of an entry fails, the first two are freed and the rest are still null,
    // which delete[] ignores.
    freeFeasibleList(head);
    throw;
  }
  return head;
}

void freeFeasibleList(FeasibleFwEntry* head) {
  if (head == nullptr) return;
  for (FeasibleFwEntry* e = head->next; e != head;) {
    // Read before the node is deleted, as the link goes with it.
    FeasibleFwEntry* next = e->next;
    delete[] e->PACKAGE;
    delete[] e->PACKAGE_NAME;
    delete[] e->PACKAGE_VERSION;
    delete[] e->PACKAGE_RELEASE_DATE;
    delete[] e->PACKAGE_RELEASE_NOTE;
    delete[] e->MODULE_ID;
    delete[] e->NETWORK_ID;
    delete[] e->HARDWARE_FUNC_ID;
    delete[] e->MODULE_NAME;
    delete[] e->NETWORK_NAME;
    freeFileList(e->files);
    delete e;
    e = next;
  }
  delete head;
}

}  // namespace zym::pkgstore
