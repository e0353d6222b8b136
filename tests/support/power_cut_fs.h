// A file system in memory that keeps the log a power cut needs: every write,
// change of length and sync of each file, every name made or removed, and
// every sync of a folder, in the order they were made. From the log it makes
// the images a disk could hold after a power cut at any point of it.
//
// What a power cut keeps, from the last sync of each file on: (a) any subset
// of the 4 KiB pages written since then, each page whole as last written
// (and the old length or the new one); (b) any subset of the writes and
// changes of length made since then, applied in order; (c) a prefix of them,
// chosen for each file on its own. A file's sync makes everything before it
// permanent; a folder's sync makes its names permanent, and a name change
// not synced may or may not survive. The process-death image keeps every
// event before the cut. Images are bounded: every combination where there
// are few, else a sample drawn from the caller's generator, always with the
// two extremes (nothing unsynced kept, everything kept).
//
// Optionally the files opened for update offer a view, as the real ones do:
// a copy of the file's bytes in memory. Stores through it are found by
// comparing the copy with the file before every call on this file system
// (and before now()), so they enter the log as writes at the moment the
// process next reaches the disk: ordered against every other event, in
// address order among themselves, one write per page touched. The images of
// every model then hold what went through the view, and a sync covers it as
// msync or fdatasync would. The order of the stores between two calls is not
// seen, so a process can only be said to die between calls: a point inside
// such a run of stores is not Settled. Locks behave as the real ones (one open locked
// File).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fault_fs.h"
#include "tolvex/file.h"

namespace tolvex_test {

class PowerCutFileSystem final : public tolvex::FileSystem {
 public:
  using Bytes = std::vector<uint8_t>;
  // Path -> bytes: what a disk holds after a cut.
  using Image = std::map<std::string, Bytes>;
  enum class Model { kPages, kWrites, kPrefix };
  static constexpr int64_t kPage = 4096;

  enum class Kind { kWrite, kLength, kSync, kName, kFolderSync };
  struct Event {
    Kind kind;
    int node = -1;  // the file written, cut or synced; for kName what the name now means (-1: none)
    int64_t at = 0;     // kWrite: the offset; kLength: the new length
    Bytes bytes;        // kWrite: what was written
    std::string path;   // kName: the name; kFolderSync: the folder
    bool more = false;  // kWrite: a store through the view, and the next one with it
  };

  // Files opened from now on for update offer a view of their bytes.
  void set_offer_view(bool on) { offer_view_ = on; }

  // Replaces every file with those of `image`.
  void Load(const Image& image) {
    nodes_.clear();
    names_.clear();
    for (const auto& [path, bytes] : image) {
      nodes_.push_back(std::make_shared<Node>());
      nodes_.back()->bytes = bytes;
      names_[path] = static_cast<int>(nodes_.size()) - 1;
    }
  }
  // Everything as it stands becomes what the disk holds, and the log starts
  // again: the state before the work under test.
  void MakeDurable() {
    TakeStores();
    base_nodes_.clear();
    for (const auto& n : nodes_) base_nodes_.push_back(n->bytes);
    base_names_ = names_;
    log_.clear();
  }
  // A cut point: the number of events made so far.
  // Stores through a view since the last call count as made before it.
  int64_t now() {
    TakeStores();
    return static_cast<int64_t>(log_.size());
  }
  const std::vector<Event>& log() const { return log_; }
  // How many logged writes were stores through a view.
  int64_t stores_through_views() const { return view_writes_; }
  // Whether a process can die before event `cut`: not inside the stores
  // through a view made between two calls, whose order is unknown.
  bool Settled(int64_t cut) const {
    return cut <= 0 || cut > static_cast<int64_t>(log_.size()) ||
           !log_[static_cast<size_t>(cut - 1)].more;
  }
  // The `n`-th sync from now (0-based, of a file or a folder) fails and
  // makes nothing permanent; -1 for none.
  void FailSync(int64_t n) { fail_sync_ = n; }
  // Syncs of files and folders among events [from, to).
  int64_t SyncsBetween(int64_t from, int64_t to) const {
    int64_t n = 0;
    for (int64_t i = from; i < to; ++i) {
      const Kind k = log_[static_cast<size_t>(i)].kind;
      n += k == Kind::kSync || k == Kind::kFolderSync;
    }
    return n;
  }

  // The bytes of the file at `path` as the process sees them now (without
  // a replay of the log), or null when there is none.
  const Bytes* Now(const std::string& path) {
    TakeStores();
    const auto it = names_.find(path);
    return it == names_.end() ? nullptr : &nodes_[static_cast<size_t>(it->second)]->bytes;
  }

  // The disk after the death of the process before event `cut`.
  Image ProcessDeath(int64_t cut) const {
    const State s = Replay(cut);
    Image out;
    for (const auto& [path, node] : s.names) out[path] = s.Final(node);
    return out;
  }

  // Up to `most` images (plus the two extremes) a power cut before event
  // `cut` can leave under `model`.
  std::vector<Image> PowerCut(int64_t cut, Model model, int most, std::mt19937_64& rng) const {
    const State s = Replay(cut);
    // The choices: per file with unsynced events, then per name not synced.
    std::vector<int> files;
    for (size_t i = 0; i < s.pending.size(); ++i) {
      if (!s.pending[i].empty()) files.push_back(static_cast<int>(i));
    }
    std::vector<std::string> names;
    for (const auto& [path, node] : s.names) {
      const auto d = s.durable_names.find(path);
      if (d == s.durable_names.end() || d->second != node) names.push_back(path);
    }
    for (const auto& [path, node] : s.durable_names) {
      if (s.names.count(path) == 0) names.push_back(path);
    }
    // Options per choice, counted while they stay small.
    std::vector<uint64_t> options;
    for (int f : files) options.push_back(Options(s, f, model));
    for (size_t i = 0; i < names.size(); ++i) options.push_back(2);
    const auto limit = static_cast<uint64_t>(most);
    uint64_t total = 1;
    for (uint64_t o : options) {
      if (o == 0 || total > limit / o) {
        total = limit + 1;
        break;
      }
      total *= o;
    }

    std::vector<Image> out;
    auto make = [&](const std::vector<Choice>& choice) {
      Image img;
      std::map<std::string, int> chosen = s.durable_names;
      for (size_t i = 0; i < names.size(); ++i) {
        if (!choice[files.size() + i].keep_all) continue;
        const auto now_at = s.names.find(names[i]);
        if (now_at == s.names.end()) {
          chosen.erase(names[i]);
        } else {
          chosen[names[i]] = now_at->second;
        }
      }
      std::vector<Bytes> content(s.durable.begin(), s.durable.end());
      for (size_t i = 0; i < files.size(); ++i) {
        content[static_cast<size_t>(files[i])] = Apply(s, files[i], model, choice[i]);
      }
      for (const auto& [path, node] : chosen) img[path] = content[static_cast<size_t>(node)];
      out.push_back(std::move(img));
    };
    const size_t choices = options.size();
    if (total <= limit) {
      for (uint64_t index = 0; index < total; ++index) {
        std::vector<Choice> choice(choices);
        uint64_t rest = index;
        for (size_t i = 0; i < choices; ++i) {
          choice[i] = Decode(rest % options[i], i < files.size() ? Units(s, files[i], model) : 1,
                             model, i < files.size());
          rest /= options[i];
        }
        make(choice);
      }
      return out;
    }
    for (const bool all : {false, true}) {
      std::vector<Choice> choice(choices);
      for (size_t i = 0; i < choices; ++i) {
        const int64_t units = i < files.size() ? Units(s, files[i], model) : 1;
        choice[i] = Extreme(units, model, all && i < files.size(), all);
      }
      make(choice);
    }
    for (int k = 0; k < most; ++k) {
      std::vector<Choice> choice(choices);
      for (size_t i = 0; i < choices; ++i) {
        const int64_t units = i < files.size() ? Units(s, files[i], model) : 1;
        choice[i] = Random(units, model, i < files.size(), rng);
      }
      make(choice);
    }
    return out;
  }

  tolvex::OpenStatus OpenFolder(const std::string& path,
                                std::unique_ptr<tolvex::Folder>* folder) override {
    *folder = std::make_unique<CutFolder>(this, path);
    return tolvex::OpenStatus::kOk;
  }
  tolvex::OpenStatus OpenReadOnly(const std::string& path,
                                  std::unique_ptr<tolvex::File>* file) override {
    const auto it = names_.find(path);
    if (it == names_.end()) return tolvex::OpenStatus::kNotFound;
    *file = std::make_unique<CutFile>(this, it->second, false);
    return tolvex::OpenStatus::kOk;
  }

 private:
  struct Node {
    Bytes bytes;
    bool locked = false;
    // Once a view was taken: what it shows, the engine's stores included.
    bool viewed = false;
    Bytes view;
  };

  // Logs the stores made through every view since the last look, one write
  // per page from the first to the last byte changed in it, in address order.
  void TakeStores() {
    const size_t first_event = log_.size();
    for (size_t id = 0; id < nodes_.size(); ++id) {
      Node& n = *nodes_[id];
      if (!n.viewed) continue;
      const int64_t size = static_cast<int64_t>(n.bytes.size());
      for (int64_t page = 0; page * kPage < size; ++page) {
        const int64_t end = std::min(size, (page + 1) * kPage);
        int64_t first = page * kPage;
        while (first < end &&
               n.view[static_cast<size_t>(first)] == n.bytes[static_cast<size_t>(first)])
          ++first;
        if (first == end) continue;
        int64_t last = end;
        while (n.view[static_cast<size_t>(last - 1)] == n.bytes[static_cast<size_t>(last - 1)])
          --last;
        Event e{Kind::kWrite,
                static_cast<int>(id),
                first,
                Bytes(n.view.begin() + first, n.view.begin() + last),
                {}};
        Put(&n.bytes, e);
        Log(std::move(e));
        ++view_writes_;
      }
    }
    for (size_t i = first_event; i + 1 < log_.size(); ++i) log_[i].more = true;
  }
  // After a write or a change of length: the view shows the file again (a
  // change of length may move it, as the contract of a view allows).
  static void Reflect(Node* n) {
    if (!n->viewed) return;
    if (n->view.size() == n->bytes.size()) {
      std::memcpy(n->view.data(), n->bytes.data(), n->bytes.size());
    } else {
      n->view = n->bytes;
    }
  }

  // The disk at a cut point: per file what is permanent and what is not yet.
  struct State {
    std::vector<Bytes> durable;
    std::vector<std::vector<const Event*>> pending;
    std::map<std::string, int> durable_names;
    std::map<std::string, int> names;  // as the process saw them
    std::vector<std::pair<std::string, int>> unsynced_names;

    Bytes Final(int node) const {
      Bytes b = durable[static_cast<size_t>(node)];
      for (const Event* e : pending[static_cast<size_t>(node)]) Put(&b, *e);
      return b;
    }
  };

  // One choice: a prefix length, a subset of events or pages (with the new
  // length as its last unit), or for a name whether its change survives.
  struct Choice {
    int64_t prefix = 0;
    std::vector<bool> keep;
    bool keep_all = false;
  };

  static void Put(Bytes* b, const Event& e) {
    if (e.kind == Kind::kLength) {
      b->resize(static_cast<size_t>(e.at));
      return;
    }
    const size_t end = static_cast<size_t>(e.at) + e.bytes.size();
    if (b->size() < end) b->resize(end);
    std::memcpy(b->data() + e.at, e.bytes.data(), e.bytes.size());
  }

  static std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
  }

  State Replay(int64_t cut) const {
    State s;
    s.durable = base_nodes_;
    s.durable.resize(nodes_.size());
    s.pending.resize(nodes_.size());
    s.durable_names = base_names_;
    s.names = base_names_;
    for (int64_t i = 0; i < cut; ++i) {
      const Event& e = log_[static_cast<size_t>(i)];
      switch (e.kind) {
        case Kind::kWrite:
        case Kind::kLength:
          s.pending[static_cast<size_t>(e.node)].push_back(&e);
          break;
        case Kind::kSync:
          for (const Event* p : s.pending[static_cast<size_t>(e.node)]) {
            Put(&s.durable[static_cast<size_t>(e.node)], *p);
          }
          s.pending[static_cast<size_t>(e.node)].clear();
          break;
        case Kind::kName:
          if (e.node < 0) {
            s.names.erase(e.path);
          } else {
            s.names[e.path] = e.node;
          }
          s.unsynced_names.emplace_back(e.path, e.node);
          break;
        case Kind::kFolderSync: {
          std::vector<std::pair<std::string, int>> left;
          for (const auto& [path, node] : s.unsynced_names) {
            if (FolderOf(path) != e.path) {
              left.emplace_back(path, node);
            } else if (node < 0) {
              s.durable_names.erase(path);
            } else {
              s.durable_names[path] = node;
            }
          }
          s.unsynced_names = std::move(left);
          break;
        }
      }
    }
    return s;
  }

  // The pages the unsynced writes of `node` touched.
  static std::vector<int64_t> Pages(const State& s, int node) {
    std::vector<int64_t> pages;
    for (const Event* e : s.pending[static_cast<size_t>(node)]) {
      if (e->kind != Kind::kWrite || e->bytes.empty()) continue;
      const int64_t last = (e->at + static_cast<int64_t>(e->bytes.size()) - 1) / kPage;
      for (int64_t p = e->at / kPage; p <= last; ++p) pages.push_back(p);
    }
    std::sort(pages.begin(), pages.end());
    pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
    return pages;
  }

  static int64_t Units(const State& s, int node, Model model) {
    if (model == Model::kPages) return static_cast<int64_t>(Pages(s, node).size()) + 1;
    return static_cast<int64_t>(s.pending[static_cast<size_t>(node)].size());
  }

  // How many images one file allows; 0 for "too many to count".
  static uint64_t Options(const State& s, int node, Model model) {
    const int64_t units = Units(s, node, model);
    if (model == Model::kPrefix) return static_cast<uint64_t>(units) + 1;
    return units >= 20 ? 0 : uint64_t{1} << units;
  }

  static Choice Decode(uint64_t option, int64_t units, Model model, bool file) {
    Choice c;
    if (!file) {
      c.keep_all = option == 1;
      return c;
    }
    if (model == Model::kPrefix) {
      c.prefix = static_cast<int64_t>(option);
      return c;
    }
    for (int64_t u = 0; u < units; ++u) c.keep.push_back(((option >> u) & 1) != 0);
    return c;
  }

  static Choice Extreme(int64_t units, Model model, bool all_file, bool all_name) {
    Choice c;
    c.keep_all = all_name;
    c.prefix = all_file ? units : 0;
    if (model != Model::kPrefix) c.keep.assign(static_cast<size_t>(units), all_file);
    return c;
  }

  static Choice Random(int64_t units, Model model, bool file, std::mt19937_64& rng) {
    Choice c;
    c.keep_all = (rng() & 1) != 0;
    if (!file) return c;
    if (model == Model::kPrefix) {
      c.prefix = static_cast<int64_t>(rng() % static_cast<uint64_t>(units + 1));
      return c;
    }
    // Now and then nearly all or nearly none, where the faults hide.
    const uint64_t bias = rng() % 4;
    for (int64_t u = 0; u < units; ++u) {
      const uint64_t r = rng() % 8;
      c.keep.push_back(bias == 0 ? r != 0 : bias == 1 ? r == 0 : (r & 1) != 0);
    }
    return c;
  }

  // The bytes of `node` with the unsynced events `c` keeps.
  static Bytes Apply(const State& s, int node, Model model, const Choice& c) {
    const auto& pending = s.pending[static_cast<size_t>(node)];
    Bytes b = s.durable[static_cast<size_t>(node)];
    if (model == Model::kPrefix) {
      for (int64_t i = 0; i < c.prefix; ++i) Put(&b, *pending[static_cast<size_t>(i)]);
      return b;
    }
    if (model == Model::kWrites) {
      for (size_t i = 0; i < pending.size(); ++i) {
        if (c.keep[i]) Put(&b, *pending[i]);
      }
      return b;
    }
    // Pages: each touched page old or new, the length old or new, the rest
    // as it was (zeros where the old file had nothing).
    const Bytes& old = b;
    const Bytes fresh = s.Final(node);
    const std::vector<int64_t> pages = Pages(s, node);
    Bytes out(c.keep.back() ? fresh.size() : old.size(), 0);
    auto copy_page = [&out](const Bytes& from, int64_t page) {
      const int64_t begin = page * kPage;
      const int64_t end = std::min<int64_t>(
          {begin + kPage, static_cast<int64_t>(out.size()), static_cast<int64_t>(from.size())});
      if (end > begin) std::memcpy(out.data() + begin, from.data() + begin, end - begin);
    };
    for (int64_t p = 0; p * kPage < static_cast<int64_t>(out.size()); ++p) copy_page(old, p);
    for (size_t i = 0; i < pages.size(); ++i) {
      if (!c.keep[i]) continue;
      const int64_t begin = pages[i] * kPage;
      const int64_t end = std::min<int64_t>(begin + kPage, static_cast<int64_t>(out.size()));
      if (end > begin) std::memset(out.data() + begin, 0, end - begin);
      copy_page(fresh, pages[i]);
    }
    return out;
  }

  void Log(Event e) { log_.push_back(std::move(e)); }
  // Logs a sync unless it is the one made to fail.
  bool LogSync(Event e) {
    if (fail_sync_ >= 0 && fail_sync_-- == 0) return false;
    Log(std::move(e));
    return true;
  }

  // A new file under `path` holding `initial`; `durable` as the real
  // folder's create in durable use: the content synced before the name, the
  // folder after it.
  int NewNode(const std::string& path, const void* initial, size_t n, bool durable) {
    TakeStores();
    nodes_.push_back(std::make_shared<Node>());
    const int id = static_cast<int>(nodes_.size()) - 1;
    if (n > 0) {
      const auto* p = static_cast<const uint8_t*>(initial);
      nodes_.back()->bytes.assign(p, p + n);
      Log({Kind::kWrite, id, 0, Bytes(p, p + n), {}});
    }
    if (durable) Log({Kind::kSync, id, 0, {}, {}});
    names_[path] = id;
    Log({Kind::kName, id, 0, {}, path});
    if (durable) Log({Kind::kFolderSync, -1, 0, {}, FolderOf(path)});
    return id;
  }

  class CutFile final : public tolvex::File {
   public:
    CutFile(PowerCutFileSystem* fs, int node, bool lock, bool view = false)
        : fs_(fs), node_(node), lock_(lock), view_(view && fs->offer_view_) {
      if (lock_) fs_->nodes_[static_cast<size_t>(node_)]->locked = true;
    }
    ~CutFile() override {
      fs_->TakeStores();
      if (lock_) fs_->nodes_[static_cast<size_t>(node_)]->locked = false;
    }
    tolvex::FileView View() override {
      if (!view_) return {};
      fs_->TakeStores();
      Node& n = node();
      if (!n.viewed) {
        n.viewed = true;
        n.view = n.bytes;
      }
      static const std::atomic<bool> never_failed{false};
      return {n.view.empty() ? nullptr : n.view.data(), static_cast<int64_t>(n.view.size()),
              &never_failed};
    }
    bool ReadAt(int64_t offset, void* buf, size_t n) override {
      fs_->TakeStores();
      const Bytes& b = bytes();
      if (offset < 0 || offset + static_cast<int64_t>(n) > static_cast<int64_t>(b.size())) {
        return false;
      }
      std::memcpy(buf, b.data() + offset, n);
      return true;
    }
    bool WriteAt(int64_t offset, const void* buf, size_t n) override {
      fs_->TakeStores();
      if (offset < 0) return false;
      const auto* p = static_cast<const uint8_t*>(buf);
      Event e{Kind::kWrite, node_, offset, Bytes(p, p + n), {}};
      Put(&bytes(), e);
      Reflect(&node());
      fs_->Log(std::move(e));
      return true;
    }
    bool SetLength(int64_t length) override {
      fs_->TakeStores();
      if (length < 0) return false;
      bytes().resize(static_cast<size_t>(length));
      Reflect(&node());
      fs_->Log({Kind::kLength, node_, length, {}, {}});
      return true;
    }
    bool Sync() override {
      fs_->TakeStores();
      return fs_->LogSync({Kind::kSync, node_, 0, {}, {}});
    }
    bool Length(int64_t* length) override {
      fs_->TakeStores();
      *length = static_cast<int64_t>(bytes().size());
      return true;
    }

   private:
    Node& node() { return *fs_->nodes_[static_cast<size_t>(node_)]; }
    Bytes& bytes() { return node().bytes; }
    PowerCutFileSystem* fs_;
    int node_;
    bool lock_;
    bool view_;  // offers a view of the node's bytes
  };

  class CutFolder final : public tolvex::Folder {
   public:
    CutFolder(PowerCutFileSystem* fs, std::string path) : fs_(fs), path_(std::move(path)) {}
    tolvex::OpenStatus OpenLocked(const std::string& name,
                                  std::unique_ptr<tolvex::File>* file) override {
      const auto it = fs_->names_.find(JoinPath(path_, name));
      if (it == fs_->names_.end()) return tolvex::OpenStatus::kNotFound;
      if (fs_->nodes_[static_cast<size_t>(it->second)]->locked) return tolvex::OpenStatus::kLocked;
      *file = std::make_unique<CutFile>(fs_, it->second, true, true);
      return tolvex::OpenStatus::kOk;
    }
    tolvex::OpenStatus CreateLocked(const std::string& name, const void* initial, size_t n,
                                    std::unique_ptr<tolvex::File>* file) override {
      const std::string p = JoinPath(path_, name);
      if (fs_->names_.count(p) != 0) return tolvex::OpenStatus::kExists;
      *file = std::make_unique<CutFile>(fs_, fs_->NewNode(p, initial, n, durable_), true, true);
      return tolvex::OpenStatus::kOk;
    }
    tolvex::OpenStatus OpenCompanion(const std::string& name, bool create,
                                     std::unique_ptr<tolvex::File>* file) override {
      const std::string p = JoinPath(path_, name);
      auto it = fs_->names_.find(p);
      if (it == fs_->names_.end()) {
        if (!create) return tolvex::OpenStatus::kNotFound;
        *file = std::make_unique<CutFile>(fs_, fs_->NewNode(p, nullptr, 0, false), false, true);
        return tolvex::OpenStatus::kOk;
      }
      *file = std::make_unique<CutFile>(fs_, it->second, false, true);
      return tolvex::OpenStatus::kOk;
    }
    bool Remove(const std::string& name) override {
      const std::string p = JoinPath(path_, name);
      fs_->TakeStores();
      if (fs_->names_.erase(p) == 0) return false;
      fs_->Log({Kind::kName, -1, 0, {}, p});
      return true;
    }
    bool Sync() override {
      fs_->TakeStores();
      return fs_->LogSync({Kind::kFolderSync, -1, 0, {}, path_});
    }
    void SetDurable(bool on) override { durable_ = on; }

   private:
    PowerCutFileSystem* fs_;
    std::string path_;
    bool durable_ = false;
  };

  std::vector<std::shared_ptr<Node>> nodes_;
  std::map<std::string, int> names_;
  std::vector<Bytes> base_nodes_;
  std::map<std::string, int> base_names_;
  std::vector<Event> log_;
  int64_t fail_sync_ = -1;
  bool offer_view_ = false;
  int64_t view_writes_ = 0;
};

}  // namespace tolvex_test
