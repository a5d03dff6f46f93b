/*
 * registryNode.cpp --
 *
 *    The registry's tree of keys and values (registryTree.h), shared by winsim's registry and
 *    the Win32 back end's staging tree.
 */

#include "registryTree.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

namespace {

/* Lists up to this long are searched in place; longer ones get an index. */
constexpr size_t kIndexFrom = 16;

bool IsHigh(char16_t c)
{
   return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLow(char16_t c)
{
   return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

char16_t RegFoldUnit(char16_t c)
{
   if (c < 0x80) {
      return c >= u'a' && c <= u'z' ? (char16_t)(c - 0x20) : c;
   }
   // Surrogate halves are left as they are, so characters outside the BMP get no case folding.
   if (IsHigh(c) || IsLow(c)) {
      return c;
   }
   gunichar upper = g_unichar_toupper(c);
   // An upper case that does not fit one unit cannot replace a single unit, so such a character
   // keeps its own value.
   return upper <= 0xFFFF ? (char16_t)upper : c;
}

// The first differing folded unit decides, and a name that is a prefix of the other sorts first:
// "ab" against "ABC" matches for two units, then gives -1 because 2 < 3.
int RegFoldCompare(std::u16string_view a, std::u16string_view b)
{
   size_t n = std::min(a.size(), b.size());
   for (size_t i = 0; i < n; i++) {
      char16_t x = RegFoldUnit(a[i]), y = RegFoldUnit(b[i]);
      if (x != y) {
         return x < y ? -1 : 1;
      }
   }
   return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// FNV-1a taken over whole folded units. It must fold exactly as RegFoldEqual does: names that
// compare equal but hash apart would miss each other in the index.
size_t RegFoldHash::operator()(std::u16string_view name) const
{
   size_t hash = 14695981039346656037ull;
   for (char16_t c : name) {
      hash = (hash ^ RegFoldUnit(c)) * 1099511628211ull;
   }
   return hash;
}

bool RegFoldEqual::operator()(std::u16string_view a, std::u16string_view b) const
{
   return a.size() == b.size() && RegFoldCompare(a, b) == 0;
}

/* The lists. */

template <typename T, typename P, bool Sorted>
void RegNamedList<T, P, Sorted>::Settle() const
{
   bool moved = false;
   // Closing the holes keeps the relative order, so the sorted part stays sorted. [A, hole, C, B]
   // with sorted_ 3 becomes [A, C, B] with sorted_ 2, and only B is left as the tail to merge.
   if (holes_ > 0) {
      size_t kept = 0, keptSorted = 0;
      for (size_t i = 0; i < items_.size(); i++) {
         if (items_[i]) {
            keptSorted += i < sorted_ ? 1 : 0;
            items_[kept++] = std::move(items_[i]);
         }
      }
      items_.resize(kept);
      holes_ = 0;
      sorted_ = keptSorted;
      moved = true;
   }
   // inplace_merge needs both runs in order, so the tail is sorted first; the part already in
   // order is not sorted again.
   if (Sorted && sorted_ < items_.size()) {
      auto less = [](const P &a, const P &b) { return RegFoldCompare(a->name, b->name) < 0; };
      auto middle = items_.begin() + (std::ptrdiff_t)sorted_;
      std::sort(middle, items_.end(), less);
      std::inplace_merge(items_.begin(), middle, items_.end(), less);
      moved = true;
   }
   sorted_ = items_.size();
   // Owner and Remove reach an entry through its slot, so the slots must follow when entries move.
   if (moved) {
      for (size_t i = 0; i < items_.size(); i++) {
         items_[i]->slot = i;
      }
   }
}

// Uses the index once there is one, otherwise scans and steps over holes. It does not settle the
// list, so slots stay valid across lookups.
template <typename T, typename P, bool Sorted>
T *RegNamedList<T, P, Sorted>::Find(std::u16string_view name) const
{
   if (index_) {
      auto it = index_->find(name);
      return it == index_->end() ? NULL : it->second;
   }
   RegFoldEqual equal;
   for (const P &item : items_) {
      if (item && equal(item->name, name)) {
         return item.get();
      }
   }
   return NULL;
}

template <typename T, typename P, bool Sorted>
T &RegNamedList<T, P, Sorted>::Add(P item)
{
   T &added = *item;
   // A name that sorts after the last entry of a fully sorted list extends the sorted part;
   // otherwise the entry starts or joins the tail. back() is not a hole, because Remove trims
   // holes from the end.
   if (Sorted && sorted_ == items_.size() &&
       (items_.empty() || RegFoldCompare(items_.back()->name, added.name) < 0)) {
      sorted_++;
   }
   added.slot = items_.size();
   items_.push_back(std::move(item));
   if (index_) {
      // The index keys are views into the entries' own names, so a name must not change while its
      // entry is in the list.
      index_->emplace(std::u16string_view(added.name), &added);
   } else if (size() > kIndexFrom) {
      index_.reset(new Index());
      index_->reserve(size() * 2);
      for (const P &each : items_) {
         if (each) {
            index_->emplace(std::u16string_view(each->name), each.get());
         }
      }
   }
   return added;
}

// Leaves a hole instead of shifting entries, so the other slots stay right. From [A, B, C],
// removing B leaves a hole; removing C then pops both places and holes_ returns to 0.
template <typename T, typename P, bool Sorted>
P RegNamedList<T, P, Sorted>::Remove(T &item)
{
   if (index_) {
      index_->erase(std::u16string_view(item.name));
   }
   P owner = std::move(items_[item.slot]);
   holes_++;
   while (!items_.empty() && !items_.back()) {
      items_.pop_back();
      holes_--;
   }
   // Trimming may have cut into the sorted part, and sorted_ must not point past the end.
   sorted_ = std::min(sorted_, items_.size());
   return owner;
}

template <typename T, typename P, bool Sorted>
std::vector<P> RegNamedList<T, P, Sorted>::TakeAll()
{
   std::vector<P> all;
   all.reserve(size());
   for (P &item : items_) {
      if (item) {
         all.push_back(std::move(item));
      }
   }
   items_.clear();
   holes_ = 0;
   sorted_ = 0;
   index_.reset();
   return all;
}

template class RegNamedList<RegNode, std::shared_ptr<RegNode>, true>;
template class RegNamedList<RegValue, std::unique_ptr<RegValue>, false>;

/* The tree. */

FILETIME RegNow(void)
{
   /* 100 ns intervals since 1601-01-01. */
   guint64 ticks = (guint64)g_get_real_time() * 10 + G_GUINT64_CONSTANT(116444736000000000);
   FILETIME time;
   time.dwLowDateTime = (DWORD)ticks;
   time.dwHighDateTime = (DWORD)(ticks >> 32);
   return time;
}

namespace {

/*
 * Marks keys deleted and lets go of them, one at a time from a stack: each one is freed (unless
 * a handle holds it) only once its subkeys have been taken from it.
 */
void DeleteAll(std::vector<std::shared_ptr<RegNode>> pending)
{
   while (!pending.empty()) {
      std::shared_ptr<RegNode> node = std::move(pending.back());
      pending.pop_back();
      // A handle may keep this node alive after its parent is freed, so the raw parent pointer is
      // cleared.
      node->deleted = true;
      node->parent = NULL;
      RegClearValues(*node);
      // Once the subkeys are on the stack, the node's destructor finds an empty list, which keeps
      // the freeing of a deep tree from nesting.
      for (std::shared_ptr<RegNode> &subkey : node->subkeys.TakeAll()) {
         pending.push_back(std::move(subkey));
      }
   }
}

} // namespace

RegNode::~RegNode()
{
   DeleteAll(subkeys.TakeAll());
}

// Climbs to the node without a parent, whose own name is left out, then joins the names in
// reverse. A deleted key has lost its parent, so it gives "" as the root does.
std::u16string RegKeyPath(const RegNode &node)
{
   std::vector<const RegNode *> chain;
   for (const RegNode *at = &node; at->parent != NULL; at = at->parent) {
      chain.push_back(at);
   }
   std::u16string path;
   for (size_t i = chain.size(); i-- > 0;) {
      path += chain[i]->name;
      if (i > 0) {
         path += u'\\';
      }
   }
   return path;
}

LSTATUS RegSplitPath(const std::u16string &path, std::vector<std::u16string> *parts)
{
   parts->clear();
   if (path.empty()) {
      return ERROR_SUCCESS;
   }
   if (path[0] == u'\\') {
      return ERROR_BAD_PATHNAME;
   }
   size_t end = path.size();
   if (path[end - 1] == u'\\') {
      end--;
   }
   size_t start = 0;
   while (start <= end) {
      size_t sep = path.find(u'\\', start);
      if (sep == std::u16string::npos || sep > end) {
         sep = end;
      }
      if (sep == start) {
         return ERROR_BAD_PATHNAME;
      }
      if (sep - start > kRegMaxKeyNameChars) {
         return ERROR_INVALID_PARAMETER;
      }
      parts->push_back(path.substr(start, sep - start));
      start = sep + 1;
   }
   return ERROR_SUCCESS;
}

RegNode *RegFindSubkey(const RegNode &node, std::u16string_view name)
{
   return node.subkeys.Find(name);
}

std::shared_ptr<RegNode> RegWalk(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts)
{
   RegNode *at = node.get();
   for (const std::u16string &part : parts) {
      RegNode *next = at->subkeys.Find(part);
      if (next == NULL) {
         return NULL;
      }
      at = next;
   }
   // The walk uses raw pointers and takes a shared owner just once, from the parent's list; with
   // no parts the starting node itself is returned.
   return at == node.get() ? node : at->parent->subkeys.Owner(*at);
}

LSTATUS RegCreatePath(std::shared_ptr<RegNode> node, const std::vector<std::u16string> &parts, bool isVolatile,
                      std::shared_ptr<RegNode> *result, bool *created)
{
   *created = false;
   // Checked before anything is created: from depth 510, two parts pass and three fail.
   if (node->depth + parts.size() > kRegMaxDepth) {
      return ERROR_INVALID_PARAMETER;
   }
   for (const std::u16string &part : parts) {
      RegNode *found = node->subkeys.Find(part);
      if (found != NULL) {
         node = node->subkeys.Owner(*found);
         *created = false;
         continue;
      }
      // This can fail only at the first missing key, since keys made below it carry the requested
      // flag, so a refusal leaves the tree as it was.
      if (node->isVolatile && !isVolatile) {
         return ERROR_CHILD_MUST_BE_VOLATILE;
      }
      std::shared_ptr<RegNode> next = std::make_shared<RegNode>();
      next->name = part;
      next->isVolatile = isVolatile;
      next->parent = node.get();
      next->depth = node->depth + 1;
      next->lastWrite = RegNow();
      node->lastWrite = next->lastWrite;
      node->subkeys.Add(next);
      node = std::move(next);
      *created = true;
   }
   *result = node;
   return ERROR_SUCCESS;
}

RegValue *RegFindValue(const RegNode &key, std::u16string_view name)
{
   return key.values.Find(name);
}

void RegStoreValue(RegNode &key, std::u16string &&name, DWORD type, std::vector<BYTE> &&data)
{
   RegValue *value = key.values.Find(name);
   if (value != NULL) {
      value->type = type;
      value->data = std::move(data);
   } else {
      key.values.Add(std::unique_ptr<RegValue>(new RegValue{ std::move(name), type, std::move(data) }));
   }
   key.lastWrite = RegNow();
}

void RegStoreValue(RegNode &key, const std::u16string &name, DWORD type, const std::vector<BYTE> &data)
{
   RegStoreValue(key, std::u16string(name), type, std::vector<BYTE>(data));
}

bool RegRemoveValue(RegNode &key, const std::u16string &name)
{
   RegValue *value = key.values.Find(name);
   if (value == NULL) {
      return false;
   }
   key.values.Remove(*value);
   key.lastWrite = RegNow();
   return true;
}

void RegClearValues(RegNode &key)
{
   key.values.TakeAll();
}

void RegRemoveTree(RegNode &key)
{
   RegNode *parent = key.parent;
   std::vector<std::shared_ptr<RegNode>> pending;
   if (parent != NULL) {
      // Remove hands over the list's owner, which keeps key alive until DeleteAll lets go of it;
      // after that the caller's reference may dangle.
      pending.push_back(parent->subkeys.Remove(key));
      parent->lastWrite = RegNow();
      DeleteAll(std::move(pending));
   } else {
      /* The root: it stays, marked deleted, and everything below it goes. */
      key.deleted = true;
      RegClearValues(key);
      DeleteAll(key.subkeys.TakeAll());
   }
}

std::vector<BYTE> RegWideBytes(const std::u16string &text)
{
   std::vector<BYTE> bytes(text.size() * 2);
   if (!bytes.empty()) {
      memcpy(bytes.data(), text.data(), bytes.size());
   }
   return bytes;
}

std::string RegUtf8(const std::u16string &text)
{
   return WinsimUtf16ToUtf8Lossy(text);
}

bool RegUtf8Exact(const std::u16string &text)
{
   for (size_t i = 0; i < text.size(); i++) {
      char16_t c = text[i];
      // A low half reached here has no high half before it, because a proper pair is stepped over
      // as one below.
      if (c == 0 || IsLow(c)) {
         return false;
      }
      if (IsHigh(c)) {
         if (i + 1 >= text.size() || !IsLow(text[i + 1])) {
            return false;
         }
         i++;
      }
   }
   return true;
}
