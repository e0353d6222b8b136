// Power cuts during recovery, in durable mode. Each durable change (and a
// transaction) runs on the power-cut double and is cut at every point of its
// log (a seeded sample of them for a larger file); images a cut there can
// leave (with whatever files it holds beside the data file) are opened, and
// that open's own writes, the recovery, are cut at every point in turn. Every image of that second
// cut must then open with no cut, be sound by the engine's check and hold exactly the records
// before the change in flight or after it: after it once the change had returned, and once the
// recovering open had returned, what that open showed. Nothing here knows how the engine recovers
// (undo or redo): only the files it leaves and what a later open makes of them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../support/power_cut_fs.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::PowerCutFileSystem;
using Image = PowerCutFileSystem::Image;
using Model = PowerCutFileSystem::Model;
using Records = std::vector<Bytes>;

// Records large enough that the file spans several 4 KiB pages.
constexpr int32_t kSize = 300;
constexpr const char* kPath = "db/r.fil";
constexpr Model kModels[] = {Model::kPages, Model::kWrites, Model::kPrefix};
// Images drawn per model and point of the change's log, and of the
// recovery's (each set also holds the two extremes, and is deduplicated).
constexpr int kChangeImages = 1;
constexpr int kRecoveryImages = 1;
// A log of a large file, or of more events than this, is cut at a seeded
// sample of this many of its points (the first and last among them), not
// at every one.
constexpr int64_t kEveryPointUpTo = 80;
constexpr int64_t kSampledPoints = 12;

Bytes Rec(int32_t id) { return tolvex_test::NumberedRecord(kSize, id); }
int ByBytes(const void* a, const void* b) { return std::memcmp(a, b, kSize); }

// The starting file: `records` records in an order a sort changes, then
// `freed` of them deleted from the middle. A large one's logs are cut at a
// sample of their points only.
struct Start {
  int32_t records = 30;
  int32_t freed = 0;
  bool large = false;
};
constexpr Start kFull{30, 0};
constexpr Start kFreed{30, 6};
constexpr Start kLarge{400, 150, true};

struct Case {
  const char* name;
  Start start;
  std::function<int(Tolvex&)> change;
};

std::vector<Case> Cases() {
  return {
      {"insert at the front", kFull, [](Tolvex& db) { return db.InsReg(Rec(900).data(), 0, 0); }},
      {"insert in the middle", kFull, [](Tolvex& db) { return db.InsReg(Rec(901).data(), 15, 0); }},
      {"append in a new slot", kFull,
       [](Tolvex& db) { return db.InsReg(Rec(902).data(), db.Registros(), 0); }},
      {"insert into a freed slot", kFreed,
       [](Tolvex& db) { return db.InsReg(Rec(903).data(), 10, 0); }},
      {"delete", kFreed, [](Tolvex& db) { return db.DelReg(3); }},
      {"overwrite", kFreed, [](Tolvex& db) { return db.EscribeReg(Rec(904).data(), 7); }},
      {"compact", kFreed, [](Tolvex& db) { return db.ShortReg(); }},
      {"sort", kFreed, [](Tolvex& db) { return db.SortReg(ByBytes); }},
      {"append many", kFreed,
       [](Tolvex& db) {
         int32_t id = 910;
         return db.AppendRegs(5, [&id](void* rec) {
           const Bytes r = Rec(id++);
           std::memcpy(rec, r.data(), r.size());
           return true;
         });
       }},
      {"transaction", kFreed,
       [](Tolvex& db) {
         const bool ok = db.Begin() == 0 && db.InsReg(Rec(920).data(), 0, 0) == 0 &&
                         db.DelReg(4) == 0 && db.EscribeReg(Rec(921).data(), 2) == 0 &&
                         db.ShortReg() == 0 && db.InsReg(Rec(922).data(), db.Registros(), 0) == 0;
         return ok ? db.Commit() : 1;
       }},
      {"compact a larger file", kLarge, [](Tolvex& db) { return db.ShortReg(); }},
  };
}

// The records the object shows, in logical order.
Records Shown(Tolvex& db) {
  Records out;
  for (int32_t k = 0; k < db.Registros(); ++k) {
    Bytes r(kSize);
    if (db.LeeReg(r.data(), k) != 0) return {};
    out.push_back(r);
  }
  return out;
}

void Build(Tolvex& db, const Start& start) {
  ASSERT_EQ(db.AbrirReg(kPath, kSize), 0);
  for (int32_t i = 0; i < start.records; ++i) {
    ASSERT_EQ(db.InsReg(Rec((i * 7) % start.records).data(), i, 0), 0);
  }
  for (int32_t i = 0; i < start.freed; ++i) ASSERT_EQ(db.DelReg(8 + i), 0);
}

// The images a power cut before event `cut` of `fs`'s log can leave, every
// model, without repeats.
std::set<Image> ImagesAt(const PowerCutFileSystem& fs, int64_t cut, int most,
                         std::mt19937_64& rng) {
  std::set<Image> out;
  for (Model m : kModels) {
    for (Image& image : fs.PowerCut(cut, m, most, rng)) out.insert(std::move(image));
  }
  return out;
}

// The points of a log of `events` events to cut at: all of them, or a
// seeded sample with both ends.
std::vector<int64_t> CutPoints(int64_t events, bool large, std::mt19937_64& rng) {
  std::vector<int64_t> all(static_cast<size_t>(events + 1));
  std::iota(all.begin(), all.end(), 0);
  if (events < kSampledPoints || (!large && events <= kEveryPointUpTo)) return all;
  std::vector<int64_t> some{0, events};
  std::sample(all.begin() + 1, all.end() - 1, std::back_inserter(some), kSampledPoints - 2, rng);
  return some;
}

// Opens `image` in durable mode with no cut; "" when it opens, is sound and
// holds one of `allowed`, else what is wrong.
std::string Verify(const Image& image, const std::vector<const Records*>& allowed) {
  tolvex_test::MemoryFileSystem mem;
  for (const auto& [path, bytes] : image) mem.bytes(path) = bytes;
  if (!mem.Exists(kPath)) return "the data file is gone";
  Tolvex db(&mem);
  db.SetDurable(true);
  if (db.AbrirReg(kPath, kSize) != 0)
    return "the open fails with code " + std::to_string(db.lError);
  const std::string fault = tolvex_test::InvariantFault(mem.bytes(kPath));
  if (!fault.empty()) return "unsound: " + fault;
  const Records now = tolvex_test::LogicalRecords(mem.bytes(kPath));
  for (const Records* r : allowed) {
    if (now == *r) return "";
  }
  return "sound, but holds " + std::to_string(now.size()) + " records of no allowed state";
}

// One case's cuts: how its files behave (`view`: they offer their view, as
// the real ones do, so that stores through it are in the images too), and
// what it found: the images checked, the recoveries made and those that
// wrote, and the first few failures.
struct Cuts {
  Cuts(bool view_, bool large_) : view(view_), large(large_) {}

  bool view;
  bool large;
  std::mt19937_64 rng{11};
  int64_t images = 0;
  int64_t recoveries = 0;
  int64_t writing = 0;
  int64_t bad = 0;
  std::string first;

  void Add(const std::string& what, const std::string& where) {
    ++images;
    if (what.empty()) return;
    if (++bad <= 5) first += "\n  " + where + ": " + what;
  }

  // Recovers `image` with a cut at every point of the recovery and checks
  // what each cut leaves; `allowed` are the states the change may have left.
  void Recover(const Image& image, const std::vector<const Records*>& allowed,
               const std::string& where) {
    PowerCutFileSystem fs;
    fs.set_offer_view(view);
    fs.Load(image);
    fs.MakeDurable();
    Tolvex db(&fs);
    db.SetDurable(true);
    if (db.AbrirReg(kPath, kSize) != 0) {
      return Add("the recovering open fails with code " + std::to_string(db.lError), where);
    }
    const int64_t end = fs.now();
    const Records shown = Shown(db);
    if (std::none_of(allowed.begin(), allowed.end(),
                     [&](const Records* r) { return *r == shown; })) {
      return Add("the recovering open shows a state of neither", where);
    }
    ++recoveries;
    writing += std::any_of(fs.log().begin(), fs.log().end(), [](const auto& e) {
      return e.kind == PowerCutFileSystem::Kind::kWrite;
    });
    for (const int64_t cut : CutPoints(end, large, rng)) {
      // Once the open returned, the program has seen its records.
      const std::vector<const Records*> now =
          cut == end ? std::vector<const Records*>{&shown} : allowed;
      for (const Image& second : ImagesAt(fs, cut, kRecoveryImages, rng)) {
        Add(Verify(second, now), where + ", recovery cut before event " + std::to_string(cut));
      }
    }
  }
};

// The parameter: whether the files offer their view, as the real ones do,
// so that stores through it are in the images too.
class RecoveryCut : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Files, RecoveryCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithView" : "ByCalls";
                         });

TEST_P(RecoveryCut, EveryCutDuringRecoveryLeavesTheStateBeforeOrAfter) {
  int64_t writing = 0;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    PowerCutFileSystem fs;
    fs.set_offer_view(GetParam());
    Tolvex db(&fs);
    db.SetDurable(true);
    Build(db, c.start);
    const Records before = Shown(db);
    fs.MakeDurable();
    ASSERT_EQ(c.change(db), 0) << db.cError;
    const int64_t end = fs.now();
    const Records after = Shown(db);  // a compaction's are its before's
    Cuts f(GetParam(), c.start.large);
    for (const int64_t cut : CutPoints(end, f.large, f.rng)) {
      std::vector<const Records*> allowed{&before, &after};
      if (cut == 0) allowed = {&before};
      if (cut == end) allowed = {&after};
      for (const Image& image : ImagesAt(fs, cut, kChangeImages, f.rng)) {
        f.Recover(image, allowed, "change cut before event " + std::to_string(cut));
      }
    }
    EXPECT_EQ(f.bad, 0) << f.bad << " of " << f.images << " images fail:" << f.first;
    EXPECT_GT(f.recoveries, 0);
    writing += f.writing;
    RecordProperty(std::string(c.name) + ": images", std::to_string(f.images));
  }
  // Else no cut fell inside a recovery's writes, and the test proved nothing.
  EXPECT_GT(writing, 0) << "no recovery wrote to its files";
}

}  // namespace
