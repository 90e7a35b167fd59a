// The pixel size a file records as --pixel-size's default: an image with one gets
// the physical columns in its objects.csv, one without does not, and the batch's
// objects.csv (and a merge of shards) holds the union of the columns.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "batch/objects_out.hpp"
#include "batch_support.hpp"

namespace histseg::batch {
namespace {

using testing::makeImage;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::writeFile;

const std::string kBatch = HISTSEG_BATCH_EXE;

constexpr char kPlain[] =
    "id,level,area,perimeter,diameter,circularity,centroid_x,centroid_y,bbox_x,bbox_y,"
    "bbox_width,bbox_height,mean_gray,sd_gray,border,mean_gray8,sd_gray8";
constexpr char kPhysical[] =
    "id,level,area,perimeter,diameter,circularity,centroid_x,centroid_y,bbox_x,bbox_y,"
    "bbox_width,bbox_height,mean_gray,sd_gray,border,area_um2,diameter_um,mean_gray8,sd_gray8";

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    fields.push_back(line.substr(start, comma - start));
    if (comma == std::string::npos) return fields;
    start = comma + 1;
  }
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two squares of gray 50 (12 x 12 and 6 x 6) on gray 200.
vips::VImage squares() {
  return makeImage<std::uint8_t>(80, 60, 1, [](int x, int y, int) {
    const bool big = x >= 10 && x < 22 && y >= 10 && y < 22;
    const bool small = x >= 50 && x < 56 && y >= 30 && y < 36;
    return big || small ? 50 : 200;
  });
}

TEST(RecordedPixelSize, IsTheDefaultAndTheBatchTableTakesTheUnionOfColumns) {
#ifndef HISTSEG_BATCH_OBJECTS
  GTEST_SKIP() << "built without the objects library";
#endif
  TempDir dir;
  // 2000 pixels a millimetre: 0.5 micrometres a pixel, recorded in the TIFF.
  squares()
      .copy(vips::VImage::option()->set("xres", 2000.0)->set("yres", 2000.0))
      .tiffsave(dir.file("a_slide.tif").c_str(),
                vips::VImage::option()->set("resunit", VIPS_FOREIGN_TIFF_RESUNIT_CM));
  squares().pngsave(dir.file("b_plain.png").c_str());
  writeFile(dir.file("limits.txt"), "100");
  const std::vector<std::string> args = {"-q", "--limits-from", "limits.txt", "--objects", "25",
                                         "a_slide.tif", "b_plain.png"};
  const auto with = [&](std::vector<std::string> front) {
    front.insert(front.end(), args.begin(), args.end());
    return front;
  };
  const auto run = runTool(kBatch, with({"-o", "whole"}), dir.path());
  ASSERT_EQ(run.status, 0) << run.err;

  const std::vector<std::string> slide = linesOf(readFile(dir.file("whole/a_slide/objects.csv")));
  const std::vector<std::string> plain = linesOf(readFile(dir.file("whole/b_plain/objects.csv")));
  ASSERT_EQ(slide.size(), 3u);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(slide[0], kPhysical);
  EXPECT_EQ(plain[0], kPlain);
  // Areas 144 and 36 pixels: 36 and 9 square micrometres at 0.5 um a pixel.
  const std::vector<std::string> big = fieldsOf(slide[1]), small = fieldsOf(slide[2]);
  EXPECT_EQ(big[2], "144");
  EXPECT_DOUBLE_EQ(std::stod(big[15]), 36.0);
  EXPECT_DOUBLE_EQ(std::stod(small[15]), 9.0);
  EXPECT_DOUBLE_EQ(std::stod(big[16]), std::stod(big[4]) * 0.5);

  // The batch's table: every column of both, the plain image's physical cells empty,
  // the other cells as its own table has them.
  const std::vector<std::string> all = linesOf(readFile(dir.file("whole/objects.csv")));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0], std::string("input,") + kPhysical);
  EXPECT_EQ(all[1], "a_slide.tif," + slide[1]);
  EXPECT_EQ(all[2], "a_slide.tif," + slide[2]);
  std::vector<std::string> expected = fieldsOf(plain[1]);
  expected.insert(expected.begin() + 15, {"", ""});
  expected.insert(expected.begin(), "b_plain.png");
  EXPECT_EQ(fieldsOf(all[3]), expected);

  // Shards merged give the same table, byte for byte.
  for (const char* shard : {"1/2", "2/2"}) {
    ASSERT_EQ(runTool(kBatch, with({"--shard", shard, "-o", "shared"}), dir.path()).status, 0);
  }
  const auto merged = runTool(kBatch, {"merge", "-q", "-o", "shared", "shared"}, dir.path());
  ASSERT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(readFile(dir.file("shared/objects.csv")), readFile(dir.file("whole/objects.csv")));

  // Found a tile at a time, the slide keeps its recorded size: the same table.
  ASSERT_EQ(runTool(kBatch, with({"--tile", "32", "--tile-overlap", "24", "-o", "tiled"}),
                    dir.path()).status,
            0);
  EXPECT_EQ(readFile(dir.file("tiled/a_slide/objects.csv")),
            readFile(dir.file("whole/a_slide/objects.csv")));

  // --pixel-size given wins over the recorded size, and gives both images the columns.
  ASSERT_EQ(runTool(kBatch, with({"--pixel-size", "2", "-o", "given"}), dir.path()).status, 0);
  const std::vector<std::string> given = linesOf(readFile(dir.file("given/objects.csv")));
  ASSERT_EQ(given.size(), 5u);
  EXPECT_EQ(given[0], std::string("input,") + kPhysical);
  EXPECT_DOUBLE_EQ(std::stod(fieldsOf(given[1])[16]), 144.0 * 4);
  EXPECT_DOUBLE_EQ(std::stod(fieldsOf(given[3])[16]), 144.0 * 4);
}

// The union's order does not hang on which table comes first, and a record that
// does not fit its header is refused rather than shifted into other columns.
TEST(RecordedPixelSize, TheBatchTableOfFolderTables) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> tables;  // folder, objects.csv
    const char* text;   // expected, or nullptr when refused
    const char* error;  // the end of the refusal
  } cases[] = {
      {"same columns", {{"a", "id,x\n1,2\n"}, {"b", "id,x\n3,4\n"}}, "input,id,x\na,1,2\nb,3,4\n",
       ""},
      {"more second", {{"a", "id,z\n1,2\n"}, {"b", "id,x,y,z\n3,4,5,6\n"}},
       "input,id,x,y,z\na,1,,,2\nb,3,4,5,6\n", ""},
      {"more first", {{"b", "id,x,y,z\n3,4,5,6\n"}, {"a", "id,z\n1,2\n"}},
       "input,id,x,y,z\nb,3,4,5,6\na,1,,,2\n", ""},
      {"no records", {{"a", "id,x\n"}, {"b", "id\n7\n"}}, "input,id,x\nb,7,\n", ""},
      {"short record", {{"a", "id,x\n1,2\n"}, {"b", "id\n7,8\n"}}, nullptr,
       "b/objects.csv has a record of another number of fields than its header"},
      {"column twice", {{"a", "id,x,id\n1,2,3\n"}}, nullptr, "a/objects.csv names a column twice"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    std::vector<SummaryRow> rows;
    for (const auto& [folder, table] : c.tables) {
      std::filesystem::create_directory(dir.file(folder));
      writeFile(dir.file(std::string(folder) + "/objects.csv"), table);
      SummaryRow row;
      row.input = folder;
      row.status = "ok";
      row.folder = folder;
      rows.push_back(row);
    }
    std::string text, error;
    const bool ok = batchObjectsCsv(dir.path().string(), rows, "id\n", text, error);
    if (c.text != nullptr) {
      ASSERT_TRUE(ok) << c.name << ": " << error;
      EXPECT_EQ(text, c.text) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(error, dir.path().string() + "/" + c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace histseg::batch
