// Where the tests find the shared corpora, which are read in place and never
// copied into the project: $ZIP2APNG_CORPUS (or $ZIP2APNG_BENCH), else
// ../shared/corpus (../shared/bench) beside the project's root.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zip2apng::test_support {

// The corpus folder: $ZIP2APNG_CORPUS as it is set, whether or not it holds the
// corpus, else ../shared/corpus when it is there; nothing when neither is.
std::optional<std::filesystem::path> CorpusDir();
// Whether the folder holds the corpus (its file list, MANIFEST.sha256).
bool HoldsCorpus(const std::filesystem::path& folder);
// The benchmark archive folder, or nothing when it is absent.
std::optional<std::filesystem::path> BenchDir();

// The whole file; an empty vector when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::filesystem::path& path);

}  // namespace zip2apng::test_support

// Skips the current test, saying plainly why, when the corpus is absent; fails it
// when the corpus folder was named but does not hold the corpus.
#define ZIP2APNG_REQUIRE_CORPUS(var)                                              \
  auto var##_found = ::zip2apng::test_support::CorpusDir();                       \
  if (!var##_found) {                                                             \
    GTEST_SKIP() << "shared corpus not found (set ZIP2APNG_CORPUS or provide "    \
                    "../shared/corpus); skipping";                                \
  }                                                                               \
  ASSERT_TRUE(::zip2apng::test_support::HoldsCorpus(*var##_found))                \
      << *var##_found << " does not hold the shared corpus (no MANIFEST.sha256)"; \
  const std::filesystem::path var = std::move(*var##_found)
