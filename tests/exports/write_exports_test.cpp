// writeExports writes every format in one go, sharing the trace of the objects and
// the check of the labels between them: its files must be those each writer makes
// alone, and a source one of its formats refuses must leave no file behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "exports/exports.hpp"

namespace histseg::exports {
namespace {

namespace fs = std::filesystem;

// A fresh temporary directory for each instance, deleted with all its contents when the instance
// goes out of scope. It can't be copied, since the copy's destructor would delete the directory
// the other one still uses.
class Folder {
 public:
  Folder() {
    // mkdtemp overwrites the six X's in place, so it needs a writable string, and the path can be
    // taken only after the call.
    std::string name = (fs::temp_directory_path() / "histseg-exports-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = name;
  }
  ~Folder() { fs::remove_all(path_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string path() const { return path_.string(); }

 private:
  fs::path path_;
};

// Read in binary so that no byte is translated. A file that can't be opened reads as empty.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file under `dir` by its path relative to it.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      // The map sorts by relative path, so two trees compare equal whatever order the directories
      // are walked in.
      files[fs::relative(entry.path(), dir).string()] = bytesOf(entry.path());
    }
  }
  return files;
}

// The entries of a zip in their order, names and contents (the dates libzip stamps
// on them are those of the moment of writing).
std::vector<std::pair<std::string, std::string>> zipEntries(const std::string& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) throw std::runtime_error("cannot open " + path);
  std::vector<std::pair<std::string, std::string>> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(zip_fread(f, data.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    entries.emplace_back(st.name, std::move(data));
  }
  zip_close(archive);
  return entries;
}

// Labels 1..5 scattered over noise: parts apart, holes, pixels touching at corners.
struct Scene {
  static constexpr std::size_t kWidth = 37;
  static constexpr std::size_t kHeight = 23;
  std::vector<std::uint32_t> labels;
  std::vector<std::uint8_t> gray;
  ObjectTable table;
  // Points into the three members above, so it is usable only while this Scene lives.
  Source source;

  explicit Scene(unsigned seed) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < kWidth * kHeight; ++i) {
      // About a third of the pixels are background, the rest fall evenly on 1 to 5.
      labels.push_back(random() % 3 == 0 ? 0 : 1 + random() % 5);
      gray.push_back(static_cast<std::uint8_t>(random()));
    }
    // Object 3 has no area, and two levels are shared by two objects each.
    table = parseObjectsCsv("id,level,area\n1,25,1\n2,50,2.5\n3,25,\n4,75,4\n5,50,5\n");
    // The pointers are taken once the vectors are full, as a later push_back could move their
    // storage.
    source.labels = {labels.data(), kWidth, kHeight};
    source.gray = gray.data();
    source.table = &table;
    // Level 75, that of object 4, is left without a colour.
    source.colours = {{25, {1, 2, 3}}, {50, {200, 100, 0}}};
  }
};

TEST(WriteExports, WritesWhatEachWriterWritesAlone) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    const Scene scene(seed);
    const Folder alone;
    writeGeoJson(scene.source, alone.path() + "/" + kGeoJsonName);
    writeRoiZip(scene.source, alone.path() + "/" + kRoiZipName);
    writeOmeZarr(scene.source, alone.path() + "/" + kOmeZarrName);
    // The braces give all three elements one type, which the list needs.
    for (const unsigned formats : {kGeoJson | kImageJ | kOmeZarr, unsigned{kImageJ},
                                   kGeoJson | kOmeZarr}) {
      const Folder together;
      const std::vector<std::string> written = writeExports(scene.source, formats, together.path());
      const auto has = [&](const char* name) {
        return std::find(written.begin(), written.end(), name) != written.end();
      };
      // ASSERT stops here, before the contents of a file that was not reported are compared.
      ASSERT_EQ(has(kGeoJsonName), (formats & kGeoJson) != 0);
      ASSERT_EQ(has(kRoiZipName), (formats & kImageJ) != 0);
      if ((formats & kGeoJson) != 0) {
        EXPECT_EQ(bytesOf(together.path() + "/" + kGeoJsonName),
                  bytesOf(alone.path() + "/" + kGeoJsonName))
            << seed;
      }
      if ((formats & kImageJ) != 0) {
        const auto entries = zipEntries(together.path() + "/" + kRoiZipName);
        // One entry for each label, however many separate parts it has.
        EXPECT_EQ(entries.size(), 5u) << seed;
        EXPECT_EQ(entries, zipEntries(alone.path() + "/" + kRoiZipName)) << seed;
      }
      if ((formats & kOmeZarr) != 0) {
        const auto files = tree(together.path() + "/" + kOmeZarrName);
        EXPECT_EQ(files, tree(alone.path() + "/" + kOmeZarrName)) << seed;
        // Two empty trees would compare equal too, so one known chunk must exist.
        EXPECT_TRUE(files.count("labels/objects/0/0/0")) << seed;
      }
      // One top-level entry for each format bit: GeoJSON with OME-Zarr makes 2, the Zarr directory
      // counting once. A leftover working file would break the count.
      EXPECT_EQ(std::distance(fs::directory_iterator(together.path()), fs::directory_iterator()),
                static_cast<std::ptrdiff_t>(__builtin_popcount(formats)))
          << seed;
    }
  }
}

TEST(WriteExports, RefusedSourceLeavesNoFile) {
  Scene noGray(4);
  noGray.source.gray = nullptr;
  Scene pastTable(5);
  // Index 40 is row 1, column 3 (40 - 37). The table ends at id 5, so 6 has no row; writing in
  // place keeps the source's pointer valid.
  pastTable.labels[40] = 6;
  Scene badLevel(6);
  badLevel.table.rows[4][badLevel.table.levelColumn] = "x";
  for (const Source* source : {&noGray.source, &pastTable.source, &badLevel.source}) {
    const Folder folder;
    // All formats are asked for at once, so one that could accept the source must not have written
    // before another refuses it.
    EXPECT_THROW(writeExports(*source, kGeoJson | kImageJ | kOmeZarr, folder.path()),
                 std::invalid_argument);
    EXPECT_TRUE(fs::is_empty(folder.path()));
  }
}

}  // namespace
}  // namespace histseg::exports
