// Sorting with a callable: a comparison that carries state runs the very sort
// of the function-pointer form. On the same file both forms make the same
// comparisons in the same order, the same entry writes and the same number of
// transfers, and leave the same bytes and the same current record; the state
// of a callable passed by name is seen by the caller afterwards; failures
// report what the function-pointer form reports.
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fault_fs.h"
#include "test_util.h"

namespace {

using tolvex_test::Bytes;
using tolvex_test::FaultFileSystem;
using tolvex_test::LogicalRecords;
using tolvex_test::ReadBytes;

// A record with two keys, so that the field to sort by can be chosen at run
// time, and an identity that tells equal keys apart.
struct Rec {
  int32_t key[2];
  int32_t id;
};
constexpr int32_t kSize = sizeof(Rec);

Rec Load(const void* p) {
  Rec r;
  std::memcpy(&r, p, sizeof r);
  return r;
}

// The identities of each pair compared, in order.
using CompareLog = std::vector<std::pair<int32_t, int32_t>>;

int Order(const void* a, const void* b, int field) {
  const int32_t x = Load(a).key[field], y = Load(b).key[field];
  return x < y ? -1 : (x > y ? 1 : 0);
}

// The function-pointer form can only keep its log in a global.
CompareLog g_log;
int ByFirstKey(const void* a, const void* b) {
  g_log.emplace_back(Load(a).id, Load(b).id);
  return Order(a, b, 0);
}

// A comparison on a field chosen when it is made, counting its calls.
struct ByField {
  int field;
  CompareLog* log;
  int operator()(const void* a, const void* b) const {
    log->emplace_back(Load(a).id, Load(b).id);
    return Order(a, b, field);
  }
};

// What one sort did, seen from outside the engine.
struct Trace {
  int status = 0;
  int error = 0;
  int32_t actual = 0;
  CompareLog compares;
  std::vector<FaultFileSystem::Transfer> writes;
  int64_t transfers = 0;
  Bytes bytes;
};

class SortCallableTest : public ::testing::Test {
 protected:
  // A file holding records with the given first keys (second key descending).
  std::string MakeFile(const std::string& name, const std::vector<int32_t>& keys) {
    const std::string path = dir_.File(name);
    Tolvex db;
    EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
    for (size_t k = 0; k < keys.size(); ++k) {
      const auto i = static_cast<int32_t>(k);
      const Rec r{{keys[k], -i}, i};
      EXPECT_EQ(db.InsReg(&r, db.Registros(), 1), 0);
    }
    db.CerrarReg();
    return path;
  }

  // Runs `sort` on a fresh copy of the file of `keys`, recording what it does.
  template <class Sort>
  Trace Run(const std::string& name, const std::vector<int32_t>& keys, Sort sort) {
    const std::string path = MakeFile(name, keys);
    FaultFileSystem fs;
    Trace t;
    {
      Tolvex db(&fs);
      EXPECT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
      fs.set_logging(true);
      fs.Arm(-1);
      t.status = sort(db, &t.compares);
      t.transfers = fs.transfers();
      t.error = db.lError;
      t.actual = db.RegActual();
      t.writes = fs.WritesTo(path);
    }
    t.bytes = ReadBytes(path);
    return t;
  }

  static void ExpectSameSort(const Trace& a, const Trace& b) {
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.actual, b.actual);
    EXPECT_EQ(a.compares, b.compares);
    EXPECT_EQ(a.transfers, b.transfers);
    ASSERT_EQ(a.writes.size(), b.writes.size());
    for (size_t k = 0; k < a.writes.size(); ++k) {
      EXPECT_EQ(a.writes[k].offset, b.writes[k].offset) << "write " << k;
      EXPECT_EQ(a.writes[k].bytes, b.writes[k].bytes) << "write " << k;
    }
    EXPECT_EQ(a.bytes, b.bytes);
  }

  tolvex_test::TempDir dir_;
};

std::vector<int32_t> Descending(int32_t n) {
  std::vector<int32_t> keys;
  for (int32_t k = n; k > 0; --k) keys.push_back(k);
  return keys;
}

TEST_F(SortCallableTest, BothFormsSortAlike) {
  std::mt19937 rng(7);
  std::vector<int32_t> random(500);
  for (int32_t& k : random) k = static_cast<int32_t>(rng() % 100);  // many equal keys
  const std::vector<std::pair<const char*, std::vector<int32_t>>> cases = {
      {"descending", Descending(800)},
      {"all equal", std::vector<int32_t>(800, 5)},
      {"random with repeats", random},
      {"two in order", {1, 2}},
      {"two reversed", {2, 1}},
      {"three reversed", {3, 2, 1}},
      {"one record", {1}},
      {"empty", {}},
  };
  for (const auto& [what, keys] : cases) {
    SCOPED_TRACE(what);
    const Trace pointer = Run("p.fil", keys, [](Tolvex& db, CompareLog* log) {
      g_log.clear();
      const int status = db.SortReg(ByFirstKey);
      *log = g_log;
      return status;
    });
    const Trace callable = Run("c.fil", keys, [](Tolvex& db, CompareLog* log) {
      return db.SortReg(ByField{0, log});
    });
    ExpectSameSort(pointer, callable);
    if (keys.size() >= 2) {
      EXPECT_EQ(callable.status, 0);
      EXPECT_FALSE(callable.compares.empty());
    }
  }
}

TEST_F(SortCallableTest, OneRangeAlikeInBothForms) {
  const std::vector<int32_t> keys = Descending(60);
  const Trace pointer = Run("p.fil", keys, [](Tolvex& db, CompareLog* log) {
    g_log.clear();
    const int status = db.SortRegi(ByFirstKey, 10, 40);
    *log = g_log;
    return status;
  });
  const Trace callable = Run("c.fil", keys, [](Tolvex& db, CompareLog* log) {
    return db.SortRegi(ByField{0, log}, 10, 40);
  });
  ExpectSameSort(pointer, callable);
  EXPECT_EQ(callable.status, 0);
  // Only the range moved: ascending inside it, untouched around it.
  const std::vector<Bytes> records = LogicalRecords(callable.bytes);
  for (int32_t k = 0; k < 60; ++k) {
    const int32_t key = Load(records[k].data()).key[0];
    if (k < 10 || k > 40) {
      EXPECT_EQ(key, 60 - k) << k;
    } else {
      EXPECT_EQ(key, 60 - 40 + (k - 10)) << k;
    }
  }
}

// Every way of handing over a callable sorts by the field it was given, and
// the state of one passed by name is the caller's.
TEST_F(SortCallableTest, FieldChosenAtRunTime) {
  const std::vector<int32_t> keys = {4, 1, 3, 0, 2};  // second key: 0, -1, ..., -4
  const std::string path = MakeFile("f.fil", keys);
  Tolvex db;
  ASSERT_EQ(db.AbrirReg(path.c_str(), kSize), 0);
  auto ids = [&db] {
    std::vector<int32_t> out;
    Rec r;
    for (int32_t k = 0; k < db.Registros(); ++k) {
      EXPECT_EQ(db.LeeReg(&r, k), 0);
      out.push_back(r.id);
    }
    return out;
  };
  const std::vector<int32_t> by_first = {3, 1, 4, 2, 0};
  const std::vector<int32_t> by_second = {4, 3, 2, 1, 0};

  // An lvalue is called where it stands, so its count is the caller's.
  struct Counting {
    int field;
    int calls;
    int operator()(const void* a, const void* b) {
      ++calls;
      return Order(a, b, field);
    }
  } named{1, 0};
  ASSERT_EQ(db.SortReg(named), 0);
  EXPECT_EQ(ids(), by_second);
  EXPECT_GT(named.calls, 0);

  CompareLog log;
  const ByField constant{0, &log};
  ASSERT_EQ(db.SortReg(constant), 0);  // a const lvalue
  EXPECT_EQ(ids(), by_first);

  int calls = 0;
  ASSERT_EQ(db.SortReg([&calls](const void* a, const void* b) {  // a capturing lambda
    ++calls;
    return Order(a, b, 1);
  }),
            0);
  EXPECT_EQ(ids(), by_second);
  EXPECT_GT(calls, 0);

  int seen = 0;
  ASSERT_EQ(db.SortReg([seen](const void* a, const void* b) mutable {  // a mutable one
    ++seen;
    return Order(a, b, 0);
  }),
            0);
  EXPECT_EQ(ids(), by_first);

  std::function<int(const void*, const void*)> wrapped = ByField{1, &log};
  ASSERT_EQ(db.SortReg(wrapped), 0);
  EXPECT_EQ(ids(), by_second);
}

TEST_F(SortCallableTest, FailuresReportAsTheFunctionPointerForm) {
  CompareLog log;
  Tolvex never_opened;  // record size 0: no buffers
  EXPECT_EQ(never_opened.SortReg(ByField{0, &log}), 1);
  EXPECT_EQ(never_opened.lError, kTolvexNoMemory);
  EXPECT_EQ(never_opened.SortRegi(ByField{0, &log}, 0, 3), 1);
  EXPECT_EQ(never_opened.lError, kTolvexNoMemory);

  const std::string path = MakeFile("one.fil", {1, 2});
  Tolvex closed;
  ASSERT_EQ(closed.AbrirReg(path.c_str(), kSize), 0);
  closed.CerrarReg();  // the record size stays; the reads fail
  EXPECT_EQ(closed.SortReg(ByField{0, &log}), 1);
  EXPECT_EQ(closed.lError, kTolvexBadPosition);
  EXPECT_TRUE(log.empty());
}

// Each named code is the one whose Spanish message it stands beside.
TEST(ErrorText, NamesMatchTheirMessages) {
  const std::vector<std::pair<TolvexError, const char*>> cases = {
      {kTolvexOk, "No hay errores"},
      {kTolvexCannotInit, "Imposible inicializar base de datos"},
      {kTolvexCannotOpen, "No se puede abrir el fichero"},
      {kTolvexIncompatible, "Version de fich. incompatible"},
      {kTolvexBadPosition, "No se pudo acceder a esa posici\xA2n."},
      {kTolvexNotInUse, "No hay base de datos en uso..."},
      {kTolvexSizeMismatch, "Tama\xA4os de estructuras no coinciden"},
      {kTolvexNoMemory, "Memoria insuficiente. Operaci\xA2n cancelada"},
      {kTolvexIoError, "Acceso de operacion no permitida."},
  };
  Tolvex db;
  for (const auto& [code, spanish] : cases) {
    db.ObtenError(code);
    EXPECT_STREQ(db.cError, spanish) << int{code};
  }
}

// The English texts name each code; anything else is unknown.
TEST(ErrorText, EveryCodeHasItsOwnText) {
  std::vector<std::string> seen;
  for (int code = kTolvexOk; code <= kTolvexIoError; ++code) {
    const std::string text = TolvexErrorText(code);
    EXPECT_NE(text, "unknown error") << code;
    for (const std::string& other : seen) EXPECT_NE(text, other) << code;
    seen.push_back(text);
  }
  EXPECT_STREQ(TolvexErrorText(kTolvexIoError + 1), "unknown error");
  EXPECT_STREQ(TolvexErrorText(-1), "unknown error");
}

}  // namespace
