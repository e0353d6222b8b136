// Power-cut tests at the file seam: each kind of change (insertion at the
// front, in the middle, at the end and into a freed slot, deletion,
// overwrite, compaction, sort, a bulk append, a mixed session ending in a
// close) runs on a file system double that logs every write, change of
// length, sync and name; at every point of that log the images a power cut
// can leave (pages, writes, a prefix per file) are reopened with the real
// engine. In durable mode each must open, pass the structural check and hold
// exactly the records before or after the operation in flight, after it for
// every operation that had returned. In the default mode the same holds for
// the death of the process (every write before the point kept), and only
// that is promised. Both run twice: with every byte moved by call, and with
// the data file's view offered, as the real files do, so the stores the
// engine makes through it are in the images too.
#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/power_cut_fs.h"
#include "journal/journal.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::MemoryFileSystem;
using tolvex_test::PowerCutFileSystem;
using Model = PowerCutFileSystem::Model;

// Large enough that the file spans several 4 KiB pages, so a cut can keep
// some of its pages and lose others.
constexpr int32_t kSize = 300;
constexpr const char* kPath = "db/cut.fil";
constexpr int kImagesPerPoint = 48;

using Record = std::vector<uint8_t>;
using Records = std::vector<Record>;

// Record `id`: the id big-endian first (the sort key), then bytes derived
// from it, so every record is distinct and a torn one shows.
Record MakeRecord(uint32_t id) {
  Record r(kSize);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(id >> (24 - 8 * i));
  uint32_t x = id * 2654435761u + 17;
  for (size_t i = 4; i < r.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    r[i] = static_cast<uint8_t>(x);
  }
  return r;
}

int ByKey(const void* a, const void* b) { return std::memcmp(a, b, 4); }

// One call on the engine and what it does to the records in logical order.
struct Step {
  std::function<int(Tolvex&)> run;
  std::function<void(Records&)> model;
};

Step Insert(int32_t pos, uint32_t id) {
  return {[=](Tolvex& db) { return db.InsReg(MakeRecord(id).data(), pos, 0); },
          [=](Records& r) { r.insert(r.begin() + pos, MakeRecord(id)); }};
}
// At the end, whatever the count is by then.
Step Append(uint32_t id) {
  return {[=](Tolvex& db) { return db.InsReg(MakeRecord(id).data(), db.Registros(), 0); },
          [=](Records& r) { r.push_back(MakeRecord(id)); }};
}
Step Delete(int32_t pos) {
  return {[=](Tolvex& db) { return db.DelReg(pos); },
          [=](Records& r) { r.erase(r.begin() + pos); }};
}
Step Overwrite(int32_t pos, uint32_t id) {
  return {[=](Tolvex& db) { return db.EscribeReg(MakeRecord(id).data(), pos); },
          [=](Records& r) { r[static_cast<size_t>(pos)] = MakeRecord(id); }};
}
Step Compact() {
  return {[](Tolvex& db) { return db.ShortReg(); }, [](Records&) {}};
}
// A sort with the memory budget `budget` (sort_gather.h): 0 sorts on the
// file, a small one gathers the ranges that fit once the file's steps have
// cut them down, a large one gathers the whole file.
Step Sort(int64_t budget = 0) {
  return {[budget](Tolvex& db) {
            db.SetSortMemory(budget);
            return db.SortReg(ByKey);
          },
          [](Records& r) {
            std::sort(r.begin(), r.end(), [](const Record& a, const Record& b) {
              return std::memcmp(a.data(), b.data(), 4) < 0;
            });
          }};
}
Step AppendMany(int32_t count, uint32_t first_id) {
  return {[=](Tolvex& db) {
            uint32_t id = first_id;
            return db.AppendRegs(count, [&id](void* rec) {
              const Record r = MakeRecord(id++);
              std::memcpy(rec, r.data(), r.size());
              return true;
            });
          },
          [=](Records& r) {
            for (int32_t i = 0; i < count; ++i) r.push_back(MakeRecord(first_id + i));
          }};
}
// The close that ends a session: it syncs and removes the journal.
Step Close() {
  return {[](Tolvex& db) {
            db.CerrarReg();
            return db.lError == 8 ? 1 : 0;
          },
          [](Records&) {}};
}

// The steps as one transaction: Begin, each step, then Commit, or Rollback
// (which changes nothing). A cut anywhere inside it must leave the file as
// before Begin or, once Commit returned, after it.
Step Transaction(std::vector<Step> steps, bool commit = true) {
  return {[=](Tolvex& db) {
            if (db.Begin() != 0) return 1;
            for (const Step& s : steps) {
              if (s.run(db) != 0) return 1;
            }
            return commit ? db.Commit() : db.Rollback();
          },
          [=](Records& r) {
            if (!commit) return;
            for (const Step& s : steps) s.model(r);
          }};
}

// An open that recovers whatever a dead process left.
Step Open() {
  return {[](Tolvex& db) { return db.AbrirReg(kPath, kSize); }, [](Records&) {}};
}

// The file every case starts from: 30 records in an order the sort must
// change; with `free_slots` six of them deleted from the middle. With
// `reopened` it was closed and opened again, so there is no journal yet and
// the case's first change makes one. With `torn` a change (`tear`, else an
// insertion at the front) was cut short by the death of its process two
// thirds through its writes, made in the case's mode or the one `tear_mode`
// names (the default mode names the shift of an insertion or a deletion
// instead of saving it; durable mode journals an overwrite), and nothing has
// opened the file
// since: the case's first step, an open, recovers it: back to the records
// before the change, or, where the change's record had reached the redo log
// of durable mode whole, on to the records after it. With `none` there is
// no file yet. With `big` it holds 900 records, enough that appends grow room
// ahead of the slots.
struct Start {
  bool free_slots;
  bool reopened = false;
  bool torn = false;
  bool none = false;  // no file at all: the case's first step creates it
  bool big = false;
  std::function<int(Tolvex&)> tear = {};
  enum class Mode { kCase, kDefault, kDurable } tear_mode = Mode::kCase;
  std::function<void(Records&)> tear_model = {};
};
using TearMode = Start::Mode;

Start TornBy(const Step& tear, TearMode mode) {
  return {true, false, true, false, false, tear.run, mode, tear.model};
}

struct Case {
  const char* name;
  Start start;
  std::vector<Step> steps;
};

std::vector<Case> Cases() {
  return {
      {"insert at the front", {false}, {Insert(0, 900)}},
      {"insert in the middle", {false}, {Insert(15, 901)}},
      {"append in a new slot", {false}, {Append(902)}},
      {"insert into a freed slot", {true}, {Insert(10, 903)}},
      {"delete", {true}, {Delete(3)}},
      {"overwrite", {true}, {Overwrite(7, 904)}},
      {"compact", {true}, {Compact()}},
      {"sort", {true}, {Sort()}},
      {"sort gathered in memory", {true}, {Sort(int64_t{1} << 20)}},
      {"sort partly gathered", {true}, {Sort(8 * (kSize + 4))}},
      {"append many", {true}, {AppendMany(9, 910)}},
      {"first change after an open", {true, true}, {Insert(2, 905), Close()}},
      {"recovery of a torn insertion", {true, false, true}, {Open(), Delete(2)}},
      // The recovery of every kind of record, itself cut anywhere.
      {"recovery of an insertion that named its shift",
       TornBy(Insert(0, 990), TearMode::kDefault),
       {Open(), Append(991)}},
      {"recovery of a deletion that named its shift",
       TornBy(Delete(0), TearMode::kDefault),
       {Open()}},
      {"recovery of a deletion", TornBy(Delete(1), TearMode::kDurable), {Open()}},
      {"recovery of an overwrite", TornBy(Overwrite(2, 992), TearMode::kDurable), {Open()}},
      {"recovery of a sort", TornBy(Sort(), TearMode::kCase), {Open()}},
      {"recovery of a gathered sort", TornBy(Sort(int64_t{1} << 20), TearMode::kCase), {Open()}},
      {"recovery of a compaction", TornBy(Compact(), TearMode::kCase), {Open()}},
      {"recovery of a transaction",
       TornBy(Transaction({Insert(0, 993), Delete(4), Compact()}), TearMode::kCase),
       {Open()}},
      {"a new file", {false, false, false, true}, {Open(), Append(930), Close()}},
      {"a transaction spanning a compaction and a sort",
       {true},
       {Transaction({Insert(0, 940), Delete(3), Overwrite(2, 941), AppendMany(4, 942), Sort(),
                     Compact(), Insert(5, 946), Append(947), Delete(0)})}},
      {"a transaction rolled back",
       {true},
       {Transaction({Insert(0, 950), Delete(3), Compact(), AppendMany(3, 951), Sort()}, false)}},
      {"a transaction of appends only", {false}, {Transaction({Append(960), AppendMany(5, 961)})}},
      // Durable: deletions kept in memory, committed as one record of the
      // log; then with an insertion that sends it to the journal mid-way.
      {"a transaction of deletions",
       {true},
       {Transaction({Delete(0), Delete(10), Delete(0), Delete(20)})}},
      {"a transaction of deletions rolled back",
       {true},
       {Transaction({Delete(0), Delete(3)}, false)}},
      {"a transaction of deletions, then an insertion",
       {true},
       {Transaction({Delete(0), Delete(4), Insert(2, 975)})}},
      {"recovery of a transaction of deletions",
       TornBy(Transaction({Delete(0), Delete(7), Delete(2)}), TearMode::kDurable),
       {Open(), Delete(1)}},
      {"transactions in a session",
       {true, true},
       {Transaction({Delete(0), Delete(0), Insert(1, 970)}), Overwrite(2, 971),
        Transaction({Insert(0, 972), Overwrite(0, 973), Compact()}), Close()}},
      {"appends into the room grown ahead",
       {false, false, false, false, true},
       {Append(980), AppendMany(12, 981), Delete(3), Close()}},
      {"mixed session",
       {true},
       {Insert(0, 920), Overwrite(4, 921), Delete(12), Sort(), Append(922), Compact(),
        Insert(5, 923), Delete(0), Close()}},
  };
}

// What one case left in the log: the records after each step, and where in
// the log each step began and returned.
struct Session {
  std::vector<Records> states;  // states[0] before the first step
  std::vector<int64_t> begin, end;
  bool created = false;  // states[0] is no file at all
};

// Opens the file and fills it as `start` asks; `records` gets what it holds.
void Build(Tolvex& db, const Start& start, Records* records, const std::string& path = kPath) {
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  std::mt19937_64 rng(7);
  std::vector<uint32_t> ids(start.big ? 900 : 30);
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = 100 + i * 3;
  std::shuffle(ids.begin(), ids.end(), rng);
  if (start.big) {  // one call, so durable use on a real disk syncs a few times only
    size_t next = 0;
    ASSERT_EQ(db.AppendRegs(static_cast<int32_t>(ids.size()),
                            [&](void* rec) {
                              const Record r = MakeRecord(ids[next++]);
                              std::memcpy(rec, r.data(), r.size());
                              return true;
                            }),
              0);
  }
  for (uint32_t id : ids) {
    if (!start.big) {
      ASSERT_EQ(db.InsReg(MakeRecord(id).data(), db.Registros(), 0), 0);
    }
    records->push_back(MakeRecord(id));
  }
  if (start.free_slots) {
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(db.DelReg(8 + i), 0);
      records->erase(records->begin() + 8 + i);
    }
  }
  if (start.reopened) {
    db.CerrarReg();
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  }
}

// Builds the starting file, makes it what the disk holds, then runs the
// steps; every step must succeed.
Session RunCase(PowerCutFileSystem& fs, const Case& c, bool durable) {
  Session s;
  Tolvex db(&fs);
  db.SetDurable(durable);
  Records records;
  if (c.start.none) {
    s.created = true;
  } else if (c.start.torn) {
    PowerCutFileSystem first;
    Tolvex writer(&first);
    writer.SetDurable(
        c.start.tear_mode == TearMode::kCase ? durable : c.start.tear_mode == TearMode::kDurable);
    Build(writer, c.start, &records);
    const int64_t from = first.now();
    const Bytes before = first.ProcessDeath(from).at(kPath);
    const Step tear = c.start.tear ? Step{c.start.tear, c.start.tear_model} : Insert(0, 999);
    EXPECT_EQ(tear.run(writer), 0);
    const PowerCutFileSystem::Image torn = first.ProcessDeath(from + (first.now() - from) * 2 / 3);
    const auto log = torn.find(tolvex::RedoLogName(kPath));
    const bool logged =
        log != torn.end() && !tolvex::journal_record::ParseLog(log->second).redos.empty();
    EXPECT_TRUE(torn.at(kPath) != before || logged) << "the start is not torn";
    EXPECT_TRUE(torn.count(tolvex::JournalName(kPath)) != 0 || logged);
    if (logged) tear.model(records);
    fs.Load(torn);
  } else {
    Build(db, c.start, &records);
  }
  fs.MakeDurable();
  s.states.push_back(records);
  for (const Step& step : c.steps) {
    s.begin.push_back(fs.now());
    EXPECT_EQ(step.run(db), 0) << db.cError;
    s.end.push_back(fs.now());
    step.model(records);
    s.states.push_back(records);
  }
  return s;
}

// The records states a file may hold after a cut before event `cut`: the
// one after every step that had returned, and the next when it had begun;
// null for no file at all.
std::vector<const Records*> Allowed(const Session& s, int64_t cut) {
  size_t done = 0;
  while (done < s.end.size() && s.end[done] <= cut) ++done;
  auto state = [&s](size_t i) { return i == 0 && s.created ? nullptr : &s.states[i]; };
  std::vector<const Records*> out{state(done)};
  if (done < s.begin.size() && s.begin[done] < cut) out.push_back(state(done + 1));
  return out;
}

// Opens an image with the real engine; "" when it opens, is sound and holds
// one of the allowed states, else what is wrong.
std::string Verify(const PowerCutFileSystem::Image& image, bool durable,
                   const std::vector<const Records*>& allowed) {
  MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  if (!mem.Exists(kPath)) {
    const bool may_be_gone = std::count(allowed.begin(), allowed.end(), nullptr) > 0;
    return may_be_gone ? "" : "the data file is gone";
  }
  Tolvex db(&mem);
  db.SetDurable(durable);
  if (db.AbrirReg(kPath, kSize) != 0) {
    return "the open fails with code " + std::to_string(db.lError);
  }
  const Bytes& bytes = mem.bytes(kPath);
  const std::string fault = tolvex_test::InvariantFault(bytes);
  if (!fault.empty()) return "unsound: " + fault;
  const std::vector<Bytes> now = tolvex_test::LogicalRecords(bytes);
  for (const Records* r : allowed) {
    if (r != nullptr && now == *r) return "";
  }
  return "sound, but holds " + std::to_string(now.size()) + " records of neither state";
}

const char* ModelName(Model m) {
  switch (m) {
    case Model::kPages:
      return "pages";
    case Model::kWrites:
      return "writes";
    case Model::kPrefix:
      return "prefix per file";
  }
  return "";
}

// Every failing image of one case, counted, with the first few described.
struct Findings {
  int64_t images = 0;
  int64_t bad = 0;
  std::string first;
  void Add(const std::string& what, int64_t cut, const char* model) {
    ++images;
    if (what.empty()) return;
    if (++bad <= 5) {
      first += "\n  cut before event " + std::to_string(cut) + " (" + model + "): " + what;
    }
  }
};

// The parameter: whether the files offer their view.
class PowerCut : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Files, PowerCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithView" : "ByCalls";
                         });

TEST_P(PowerCut, DurableModeKeepsEveryImageWholeAndEveryReturnedOperation) {
  int64_t images = 0;
  int64_t through_view = 0;
  for (const Case& c : Cases()) {
    // Durable use grows no room ahead, and a big file's every point costs a
    // minute here: the default mode runs that case.
    if (c.start.big) continue;
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    fs.set_offer_view(GetParam());
    const Session s = RunCase(fs, c, true);
    std::mt19937_64 rng(42);
    Findings f;
    for (int64_t cut = 0; cut <= fs.now(); ++cut) {
      const auto allowed = Allowed(s, cut);
      for (Model m : {Model::kPages, Model::kWrites, Model::kPrefix}) {
        for (const auto& image : fs.PowerCut(cut, m, kImagesPerPoint, rng)) {
          f.Add(Verify(image, true, allowed), cut, ModelName(m));
        }
      }
    }
    EXPECT_EQ(f.bad, 0) << f.bad << " of " << f.images << " images fail:" << f.first;
    images += f.images;
    through_view += fs.stores_through_views();
  }
  RecordProperty("images", std::to_string(images));
  EXPECT_EQ(through_view > 0, GetParam()) << "the engine's stores went through the view";
}

TEST_P(PowerCut, DefaultModeSurvivesTheDeathOfTheProcessAtEveryPoint) {
  int64_t images = 0;
  int64_t through_view = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    fs.set_offer_view(GetParam());
    const Session s = RunCase(fs, c, false);
    Findings f;
    for (int64_t cut = 0; cut <= fs.now(); ++cut) {
      if (!fs.Settled(cut)) continue;
      f.Add(Verify(fs.ProcessDeath(cut), false, Allowed(s, cut)), cut, "process death");
    }
    EXPECT_EQ(f.bad, 0) << f.bad << " of " << f.images << " images fail:" << f.first;
    images += f.images;
    through_view += fs.stores_through_views();
  }
  RecordProperty("images", std::to_string(images));
  EXPECT_EQ(through_view > 0, GetParam()) << "the engine's stores went through the view";
}

// The double's view: stores through it enter the log at the next call, one
// write per page, and reach the images as the writes of a call do: each page
// kept or lost on its own until a sync, then for good. A call's write shows
// through the view at once, and without the switch no view is offered.
TEST(PowerCutView, StoresThroughTheViewAreLoggedAndSyncedAsWrites) {
  for (const bool offer : {false, true}) {
    SCOPED_TRACE(offer ? "offered" : "not offered");
    PowerCutFileSystem fs;
    fs.set_offer_view(offer);
    std::unique_ptr<tolvex::Folder> folder;
    ASSERT_EQ(fs.OpenFolder(".", &folder), tolvex::OpenStatus::kOk);
    const Bytes zeros(2 * PowerCutFileSystem::kPage, 0);
    std::unique_ptr<tolvex::File> file;
    ASSERT_EQ(folder->CreateLocked("v", zeros.data(), zeros.size(), &file),
              tolvex::OpenStatus::kOk);
    fs.MakeDurable();
    const tolvex::FileView view = file->View();
    if (!offer) {
      EXPECT_EQ(view.data, nullptr);
      continue;
    }
    ASSERT_NE(view.data, nullptr);
    ASSERT_EQ(view.length, static_cast<int64_t>(zeros.size()));
    ASSERT_FALSE(view.failed->load());
    view.data[10] = 1;
    view.data[5000] = 2;
    ASSERT_EQ(fs.now(), 2);  // one write per page touched
    EXPECT_FALSE(fs.Settled(1));
    EXPECT_TRUE(fs.Settled(2));
    const Bytes died = fs.ProcessDeath(2).at("v");
    EXPECT_EQ(died[10], 1);
    EXPECT_EQ(died[5000], 2);
    std::mt19937_64 rng(1);
    std::set<std::pair<int, int>> kept;
    for (const auto& image : fs.PowerCut(2, Model::kPages, 64, rng)) {
      kept.insert({image.at("v")[10], image.at("v")[5000]});
    }
    EXPECT_EQ(kept.size(), 4u) << "each page kept or lost on its own";

    ASSERT_TRUE(file->Sync());
    view.data[11] = 3;
    const int64_t cut = fs.now();
    std::set<int> after_sync;
    for (Model m : {Model::kPages, Model::kWrites, Model::kPrefix}) {
      for (const auto& image : fs.PowerCut(cut, m, 64, rng)) {
        EXPECT_EQ(image.at("v")[10], 1);
        EXPECT_EQ(image.at("v")[5000], 2);
        after_sync.insert(image.at("v")[11]);
      }
    }
    EXPECT_EQ(after_sync, (std::set<int>{0, 3}));

    ASSERT_TRUE(file->WriteAt(20, "x", 1));
    EXPECT_EQ(view.data[20], 'x');
    Bytes back(1);
    ASSERT_TRUE(file->ReadAt(11, back.data(), 1));
    EXPECT_EQ(back[0], 3);
  }
}

// The syncs each kind of change costs: none in the default mode (the close
// syncs), a few in durable mode, and for a bulk append the same few however
// many records it appends.
// On the real disk, durable mode writes the first bytes of each change by
// system call and the rest through the file's mapping: every case must end
// with exactly the records the model holds, in a sound file.
TEST(DurableOnDisk, EveryCaseEndsWithTheModelsRecords) {
  for (const Case& c : Cases()) {
    if (c.start.torn || c.start.none) continue;
    SCOPED_TRACE(c.name);
    tolvex_test::TempDir dir;
    std::filesystem::create_directory(dir.path() / "db");
    const std::string path = dir.File(kPath);
    Records records;
    {
      Tolvex db;
      db.SetDurable(true);
      Build(db, c.start, &records, path);
      for (const Step& step : c.steps) {
        ASSERT_EQ(step.run(db), 0) << db.cError;
        step.model(records);
      }
    }
    const Bytes bytes = tolvex_test::ReadBytes(path);
    EXPECT_EQ(tolvex_test::InvariantFault(bytes), "");
    EXPECT_EQ(tolvex_test::LogicalRecords(bytes), records);
  }
}

// The redo log, or else the journal, is what keeps an overwrite whole in
// durable mode: with a link at the log's name the overwrite takes the
// journal; with links at both names it fails with code 8 and leaves the
// record as it was, where the default mode writes it in place.
TEST(DurableOnDisk, AnOverwriteWithNeitherLogNorJournalFailsOnlyInDurableMode) {
  struct Row {
    bool durable, link_journal, link_log, fails;
  };
  for (const Row& row : {Row{false, true, true, false}, Row{true, true, true, true},
                         Row{true, false, true, false}, Row{true, true, false, false}}) {
    SCOPED_TRACE(std::string(row.durable ? "durable" : "default") +
                 (row.link_journal ? ", a link at the journal's name" : "") +
                 (row.link_log ? ", a link at the log's name" : ""));
    tolvex_test::TempDir dir;
    const std::string path = dir.File("w.fil");
    Tolvex db;
    db.SetDurable(row.durable);
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    ASSERT_EQ(db.InsReg(MakeRecord(1).data(), 0, 0), 0);
    db.CerrarReg();
    if (row.link_journal) std::filesystem::create_symlink(dir.File("elsewhere"), path + "-journal");
    if (row.link_log) std::filesystem::create_symlink(dir.File("elsewhere"), path + "-redo");
    ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    const int status = db.EscribeReg(MakeRecord(2).data(), 0);
    Record now(kSize);
    ASSERT_EQ(db.LeeReg(now.data(), 0), 0);
    if (row.fails) {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(db.lError, 8);
      EXPECT_EQ(now, MakeRecord(1));
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(now, MakeRecord(2));
    }
    db.CerrarReg();
    EXPECT_EQ(std::filesystem::is_symlink(path + "-redo"), row.link_log) << "left alone";
  }
}

// The syncs `step` makes on the starting file (with free slots unless
// `start` says otherwise).
int64_t SyncsOf(const Step& step, bool durable, const Start& start = {true}) {
  PowerCutFileSystem fs;
  Tolvex db(&fs);
  db.SetDurable(durable);
  Records records;
  Build(db, start, &records);
  const int64_t from = fs.now();
  EXPECT_EQ(step.run(db), 0) << db.cError;
  return fs.SyncsBetween(from, fs.now());
}

// In durable mode a change that goes through the redo log syncs the log
// once (an append of many new slots syncs them first); one that takes the
// journal (a compaction, a sort, an append into freed slots) checkpoints
// the log first, data and log, then syncs as the journal does (its name
// too, the first time).
TEST(DurableSyncs, EachChangeSyncsOnlyInDurableMode) {
  struct Row {
    const char* name;
    Step step;
    Start start;
    int64_t least, most;
  };
  const std::vector<Row> rows = {
      {"insert", Insert(0, 900), {true}, 1, 1},
      {"append", Append(901), {true}, 1, 1},
      {"delete", Delete(0), {true}, 1, 1},
      {"overwrite", Overwrite(1, 902), {true}, 1, 1},
      {"compact", Compact(), {true}, 5, 7},
      {"sort", Sort(), {true}, 5, 7},
      {"append many into freed slots", AppendMany(5, 910), {true}, 5, 7},
      {"append many", AppendMany(5, 910), {false}, 2, 2},
      {"a transaction of deletions", Transaction({Delete(0), Delete(9), Delete(3)}), {true}, 1, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SyncsOf(row.step, false, row.start), 0);
    const int64_t syncs = SyncsOf(row.step, true, row.start);
    EXPECT_GE(syncs, row.least);
    EXPECT_LE(syncs, row.most);
  }
}

TEST(DurableSyncs, ABulkAppendSyncsTheSameForOneRecordOrMany) {
  const int64_t one = SyncsOf(AppendMany(1, 1000), true);
  EXPECT_EQ(SyncsOf(AppendMany(40, 1000), true), one);
  EXPECT_EQ(SyncsOf(AppendMany(400, 1000), true), one);
}

// The switch may be thrown with a file in use or without one, and holds for
// the files opened afterwards until it is thrown back.
TEST(DurableSyncs, TheSwitchHoldsAcrossFilesUntilTurnedOff) {
  PowerCutFileSystem fs;
  Tolvex db(&fs);
  Records records;
  Build(db, {false}, &records);
  auto syncs_of_insert = [&] {
    const int64_t from = fs.now();
    EXPECT_EQ(db.InsReg(MakeRecord(5000).data(), 0, 0), 0);
    return fs.SyncsBetween(from, fs.now());
  };
  EXPECT_EQ(syncs_of_insert(), 0);
  db.SetDurable(true);  // with the file in use
  EXPECT_GE(syncs_of_insert(), 3);
  db.CerrarReg();
  ASSERT_EQ(db.AbrirReg("db/other.fil", kSize), 0);
  EXPECT_GE(syncs_of_insert(), 3);
  db.SetDurable(false);
  EXPECT_EQ(syncs_of_insert(), 0);
}

// A sync that fails fails the change with code 8; the object's counts agree
// with the file, which is sound and holds the records before the change, or
// after it where only the voiding of its journal record was not synced; and
// a power cut at any point of the failed change and its rollback leaves one
// of the two.
TEST(DurableSyncs, AFailedSyncFailsTheChangeAndKeepsTheFileWhole) {
  const std::vector<std::pair<const char*, Step>> steps = {
      {"insert", Insert(0, 900)}, {"overwrite", Overwrite(1, 902)},    {"compact", Compact()},
      {"sort", Sort()},           {"append many", AppendMany(5, 910)},
  };
  for (const auto& [name, step] : steps) {
    for (int64_t k = 0;; ++k) {
      SCOPED_TRACE(std::string(name) + ", sync " + std::to_string(k));
      PowerCutFileSystem fs;
      Tolvex db(&fs);
      db.SetDurable(true);
      Records before;
      Build(db, {true}, &before);
      Records after = before;
      step.model(after);
      fs.MakeDurable();
      fs.FailSync(k);
      if (step.run(db) == 0) {
        EXPECT_LT(fs.SyncsBetween(0, fs.now()), k + 1) << "the failed sync went unseen";
        break;
      }
      EXPECT_EQ(db.lError, 8);
      const Bytes bytes = fs.ProcessDeath(fs.now()).at(kPath);
      EXPECT_EQ(tolvex_test::InvariantFault(bytes), "");
      const std::vector<Bytes> now = tolvex_test::LogicalRecords(bytes);
      EXPECT_TRUE(now == before || now == after);
      EXPECT_EQ(db.Registros(), static_cast<int32_t>(now.size()));
      std::mt19937_64 rng(k);
      Findings f;
      for (int64_t cut = 0; cut <= fs.now(); ++cut) {
        for (Model m : {Model::kPages, Model::kWrites, Model::kPrefix}) {
          for (const auto& image : fs.PowerCut(cut, m, kImagesPerPoint / 4, rng)) {
            f.Add(Verify(image, true, {&before, &after}), cut, ModelName(m));
          }
        }
      }
      EXPECT_EQ(f.bad, 0) << f.bad << " of " << f.images << " images fail:" << f.first;
      fs.FailSync(-1);
      // The object goes on: a later change succeeds.
      EXPECT_EQ(Append(7000).run(db), 0) << db.cError;
    }
  }
}

}  // namespace
