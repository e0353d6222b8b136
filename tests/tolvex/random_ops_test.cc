// Long random runs of insertions, deletions, reads and overwrites, closing and
// reopening now and then, checked after every step against a plain in-memory
// model of the logical order and against the file invariants on disk.
#include <random>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using tolvex_test::Bytes;

constexpr int32_t kSize = 12;

// Any byte value may turn up, zero included, so records are compared as whole strings of kSize
// bytes, never as C strings.
std::string MakeRecord(std::mt19937& rng) {
  std::string r(kSize, '\0');
  for (char& c : r) c = static_cast<char>(rng());
  return r;
}

TEST(RandomOps, MatchTheModelAndKeepTheInvariants) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    tolvex_test::TempDir dir;
    std::string path = dir.File("rand.fil");
    std::mt19937 rng(seed);
    std::vector<std::string> model;  // records in logical order
    int32_t total = 0;               // slots the file should have
    auto db = std::make_unique<Tolvex>();
    ASSERT_EQ(db->AbrirReg(path.c_str(), kSize), 0);

    for (int step = 0; step < 1500; ++step) {
      const int32_t n = static_cast<int32_t>(model.size());
      const int op = static_cast<int>(rng() % 100);
      SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
      // An empty model forces an insertion whatever op is: the read and overwrite branches take
      // rng() % n, which would divide by zero.
      if (op < 40 || n == 0) {
        // Positions from -1 to n + 1, so some are refused.
        int32_t pos = static_cast<int32_t>(rng() % static_cast<unsigned>(n + 3)) - 1;
        int8_t ab = static_cast<int8_t>(rng() % 2);
        std::string rec = MakeRecord(rng);
        // After the last record means the end. This decides the answer only when n is 0: position
        // -1 with ab 1 becomes 0 and is accepted, while with three records -1 stays refused.
        int32_t adj = (ab == 1 && pos == n - 1) ? n : pos;
        bool ok = adj >= 0 && adj <= n;
        ASSERT_EQ(db->InsReg(rec.data(), pos, ab), ok ? 0 : 1);
        if (ok) {
          // The min keeps an insertion after position n at the end: with n = 3, pos 3 and ab 1
          // give 4, cut to 3.
          int32_t index = n == 0 ? 0 : std::min(adj + ab, n);
          model.insert(model.begin() + index, rec);
          // A deletion leaves total alone, so the file grows only when no slot is free: an
          // insertion into 5 records in 7 slots leaves total at 7.
          if (total == n) ++total;
          EXPECT_EQ(db->RegActual(), index);
        } else {
          EXPECT_EQ(db->lError, 4);
        }
      } else if (op < 70) {
        int32_t pos = static_cast<int32_t>(rng() % static_cast<unsigned>(n + 1));
        bool ok = pos < n;
        ASSERT_EQ(db->DelReg(pos), ok ? 0 : 1);
        if (ok) {
          model.erase(model.begin() + pos);
          // The current record becomes the last of the n - 1 left, whichever was deleted, and -1
          // once the file is empty.
          EXPECT_EQ(db->RegActual(), n - 2);
        }
      } else if (op < 85) {
        int32_t pos = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
        std::string rec = MakeRecord(rng);
        ASSERT_EQ(db->EscribeReg(rec.data(), pos), 0);
        model[static_cast<size_t>(pos)] = rec;
      } else if (op < 97) {
        int32_t pos = static_cast<int32_t>(rng() % static_cast<unsigned>(n));
        std::string got(kSize, '\0');
        ASSERT_EQ(db->LeeReg(got.data(), pos), 0);
        EXPECT_EQ(got, model[static_cast<size_t>(pos)]);
        EXPECT_EQ(db->RegActual(), pos);
      } else {
        db->CerrarReg();
        db = std::make_unique<Tolvex>();
        ASSERT_EQ(db->AbrirReg(path.c_str(), kSize), 0);
      }
      ASSERT_EQ(db->Registros(), static_cast<int32_t>(model.size()));
      ASSERT_EQ(db->NRegTotal(), total);
      // The counts are checked at each step, but the whole file is read back only at every tenth
      // step and after a reopening.
      if (step % 10 == 0 || op >= 97) {
        Bytes b = tolvex_test::ReadBytes(path);
        ASSERT_EQ(tolvex_test::InvariantFault(b), "");
        std::vector<Bytes> logical = tolvex_test::LogicalRecords(b);
        ASSERT_EQ(logical.size(), model.size());
        for (size_t k = 0; k < model.size(); ++k) {
          ASSERT_EQ(std::string(logical[k].begin(), logical[k].end()), model[k]) << k;
        }
      }
    }
  }
}

}  // namespace
