// The input list: expansion of files and directories, standard input, shards and
// folder names.
#include "batch/inputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>

#include "batch_support.hpp"
#include "imageio/text_input.hpp"

namespace histseg::batch {
namespace {

using testing::TempDir;
using testing::writeFile;

// Whole vectors are compared, so the position of a name counts as much as its spelling. The
// extension goes before names are compared, which makes c/x.tif collide with the two x.png. A
// suffixed name can itself be taken: with x-2, x, x the third input finds both x and x-2 in use
// and becomes x-3.
TEST(Inputs, FolderNamesAreUniqueInListOrder) {
  struct Case {
    std::vector<std::string> inputs;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {{"a/x.png", "b/x.png", "c/x.tif"}, {"x", "x-2", "x-3"}},
      // A name that a collision would give is taken by the next free suffix.
      {{"a/x-2.png", "b/x.png", "c/x.png"}, {"x-2", "x", "x-3"}},
      {{"a/x.png", "b/x.png", "c/x-2.png"}, {"x", "x-2", "x-2-2"}},
      // Hidden names, double extensions, no extension, the summary files' names.
      {{".hidden.png", "..two.png", "scan.tar.png", "plain"}, {"_hidden", "__two", "scan.tar", "plain"}},
      {{"summary.csv.png", "summary.jsonl.txt", "summary-shard-1-of-2.csv.png", "summary.png"},
       {"summary.csv-2", "summary.jsonl-2", "summary-shard-1-of-2.csv-2", "summary"}},
      {{"dir/.png"}, {"_png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(folderNames(c.inputs), c.names);

  // Long names are cut to 200 bytes, never inside a UTF-8 sequence.
  const std::string longName = std::string(199, 'a') + "\xc3\xa9" + "tail.png";
  // Without .png the name has 205 bytes: 199 letters, the two bytes of one accented character,
  // then "tail". A plain cut at 200 would keep the first byte of that character and leave invalid
  // UTF-8, so the whole character goes and 199 bytes remain.
  const std::string cut = folderNames({longName})[0];
  EXPECT_EQ(cut, std::string(199, 'a'));
}

// Shards are numbered from 1 and are half-open ranges. Separate runs work on one list each with
// its own k, so a gap would lose an image and an overlap would process it twice.
TEST(Inputs, ShardsCoverTheListOnceInOrder) {
  for (const std::size_t total : {0u, 1u, 7u, 10u, 1000u}) {
    for (const std::size_t count : {1u, 2u, 3u, 7u, 16u}) {
      std::size_t expectedBegin = 0;
      // No slice can be longer than the list, so total is a sound start for the minimum; with an
      // empty list both values stay 0.
      std::size_t smallest = total, largest = 0;
      for (std::size_t k = 1; k <= count; ++k) {
        const Slice s = shardSlice(total, k, count);
        // Each slice must begin where the one before ended. Together with the start at 0 and the
        // check after the loop that the last end is total, this proves there is neither gap nor
        // overlap.
        EXPECT_EQ(s.begin, expectedBegin) << total << " " << k << "/" << count;
        // Equality is allowed: one input in 16 shards leaves 15 of them empty.
        EXPECT_LE(s.begin, s.end);
        smallest = std::min(smallest, s.end - s.begin);
        largest = std::max(largest, s.end - s.begin);
        expectedBegin = s.end;
      }
      EXPECT_EQ(expectedBegin, total) << total << " in " << count;
      EXPECT_LE(largest - smallest, 1u) << total << " in " << count;
    }
  }
  // 10 in 3: [0, 3), [3, 6), [6, 10).
  EXPECT_EQ(shardSlice(10, 1, 3).end, 3u);
  // The loop above would also accept 4, 3 and 3 inputs. These values fix which shard gets the
  // extra one, so that a given k/count keeps naming the same inputs.
  EXPECT_EQ(shardSlice(10, 2, 3).begin, 3u);
  EXPECT_EQ(shardSlice(10, 3, 3).begin, 6u);
  EXPECT_EQ(shardSlice(10, 3, 3).end, 10u);
}

TEST(Inputs, DirectoriesGiveTheirImagesSorted) {
  TempDir dir;
  const auto& root = dir.path();
  std::filesystem::create_directories(root / "in/sub/deeper");
  std::filesystem::create_directories(root / "in/.hidden");
  std::filesystem::create_directories(root / "in/out");
  // Besides the wanted images there is one file for each reason to be left out: an extension that
  // is no image's, a hidden file, a hidden directory and the directory to skip.
  for (const char* f : {"in/b.PNG", "in/a.txt", "in/notes.md", "in/.secret.png", "in/sub/c.tif",
                        "in/sub/deeper/d.jpeg", "in/.hidden/e.png", "in/out/f.png"}) {
    // The content is no image, so the expected lists depend on names and not on decoding.
    writeFile((root / f).string(), "x");
  }
  // If the link were followed, the recursive list would hold c.tif and d.jpeg a second time under
  // in/loop.
  std::filesystem::create_symlink(root / "in/sub", root / "in/loop");  // not followed
  // The directory to skip is given by device and inode, which identify it however its path is
  // spelled. It has to exist before stat can read them.
  struct stat out {};
  ASSERT_EQ(::stat((root / "in/out").c_str(), &out), 0);
  ExpandOptions options;
  options.skipDevice = out.st_dev;
  options.skipInode = out.st_ino;
  const std::string in = (root / "in").string();
  std::istringstream none;

  // Without recursion sub is not entered. b.PNG is found although its extension is in capitals.
  EXPECT_EQ(expandInputs({in}, none, options),
            (std::vector<std::string>{in + "/a.txt", in + "/b.PNG"}));
  options.recursive = true;
  EXPECT_EQ(expandInputs({in}, none, options),
            (std::vector<std::string>{in + "/a.txt", in + "/b.PNG", in + "/sub/c.tif",
                                      in + "/sub/deeper/d.jpeg"}));
  // A file given by name is taken whatever its extension; a missing one is kept so
  // that it fails with a message; duplicates go.
  EXPECT_EQ(expandInputs({in + "/notes.md", "missing.png", in + "/notes.md"}, none, options),
            (std::vector<std::string>{in + "/notes.md", "missing.png"}));
}

TEST(Inputs, WhatTheBatchWroteIsNoInput) {
  // An earlier output directory inside the tree, a result folder copied on its own,
  // shards' summaries: their images are results. A manifest of something else is no
  // sign, nor is a summary.csv alone.
  TempDir dir;
  const std::filesystem::path in = dir.path() / "in";
  for (const char* d : {"old-out/x", "copied", "shards", "mine", "notes"}) {
    std::filesystem::create_directories(in / d);
  }
  const std::string ours = R"({"tool": "histseg-batch", "version": "1"})";
  // shards/blood_cells.png has an ordinary name, so the shard summary beside it is what marks the
  // directory. In mine, the manifest names another tool and b.png stays an input.
  const std::pair<const char*, std::string> files[] = {
      {"a.png", "x"},
      {"old-out/.histseg-batch.lock", ""},
      {"old-out/x/levelled.png", "x"},
      {"old-out/x/manifest.json", ours},
      {"copied/levelled.png", "x"},
      {"copied/manifest.json", ours},
      {"shards/summary-shard-1-of-2.jsonl", ""},
      {"shards/blood_cells.png", "x"},
      {"mine/manifest.json", R"({"tool": "another"})"},
      {"mine/b.png", "x"},
      {"notes/summary.csv", ""},
      {"notes/c.png", "x"},
  };
  for (const auto& [name, text] : files) writeFile((in / name).string(), text);
  const std::string root = in.string();
  std::istringstream none;
  ExpandOptions options;
  options.recursive = true;
  std::vector<std::string> outputs;
  EXPECT_EQ(expandInputs({root}, none, options, &outputs),
            (std::vector<std::string>{root + "/a.png", root + "/mine/b.png", root + "/notes/c.png"}));
  // old-out is reported once, by its top directory, although old-out/x holds a manifest of its
  // own.
  EXPECT_EQ(outputs, (std::vector<std::string>{root + "/copied", root + "/old-out", root + "/shards"}));
  // Named itself, an output directory gives nothing either.
  outputs.clear();
  // outputs was emptied first, so the next check sees what this call alone reports.
  EXPECT_EQ(expandInputs({root + "/old-out"}, none, options, &outputs), std::vector<std::string>{});
  EXPECT_EQ(outputs, std::vector<std::string>{root + "/old-out"});
}

TEST(Inputs, StandardInputListsOnePathALine) {
  // The list has a Windows line end, an empty line and a name with a space: the carriage return is
  // dropped, the empty line gives no input and the space stays in the path.
  std::istringstream list("b.png\r\n\na.png\nc d.png\n");
  const std::vector<std::string> got = expandInputs({"-", "z.png", "-"}, list, ExpandOptions{});
  // b.png was listed before a.png, so paths from standard input are sorted together with those of
  // the command line. The second "-" adds nothing.
  EXPECT_EQ(got, (std::vector<std::string>{"a.png", "b.png", "c d.png", "z.png"}));
}

// Masks are recognised among the inputs themselves: a name with the suffix is dropped when the
// list also holds its image in the same directory. Paths are matched in normalised form, but those
// kept are returned as they were spelled, such as ./in/a.png.
TEST(Inputs, MasksOfOtherInputsAreNoInputs) {
  struct Case {
    const char* what;
    std::vector<std::string> inputs;
    std::string mask, suffix;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"by the suffix, of any mask extension and case",
       {"in/a.png", "in/a_mask.png", "in/b.pgm", "in/b_mask.PNG", "in/c.tif", "in/c_mask.jpeg"},
       "", "_mask", {"in/a.png", "in/b.pgm", "in/c.tif"}},
      {"a mask without its image is an input (it fails for want of its own mask)",
       {"in/a.png", "in/z_mask.png"}, "", "_mask", {"in/a.png", "in/z_mask.png"}},
      {"only beside its image", {"in/a.png", "other/a_mask.png"}, "", "_mask",
       {"in/a.png", "other/a_mask.png"}},
      {"names spelled differently", {"./in/a.png", "in/../in/a_mask.png"}, "", "_mask",
       {"./in/a.png"}},
      {"a text input has no mask", {"in/t.txt", "in/t_mask.png"}, "", "_mask",
       {"in/t.txt", "in/t_mask.png"}},
      {"a text is never a mask", {"in/a.png", "in/a_mask.txt"}, "", "_mask",
       {"in/a.png", "in/a_mask.txt"}},
      {"the one mask of --mask", {"in/a.png", "in/b.png", "in/mask.png"}, "./in/mask.png", "",
       {"in/a.png", "in/b.png"}},
      {"no mask: every input kept", {"in/a.png", "in/a_mask.png"}, "", "",
       {"in/a.png", "in/a_mask.png"}},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutMasks(c.inputs, c.mask, c.suffix), c.kept) << c.what;
}

TEST(Inputs, TheMaskOfAnImageIsSearchedInOrder) {
  TempDir dir;
  const auto at = [&](const char* name) { return (dir.path() / name).string(); };
  for (const char* f : {"a.png", "a_m.png", "a_m.tif", "b.pgm", "b_m.png", "c.tif", "c_m.png",
                        "c_m.PGM", "d.TIF", "d_m.TIF", "e.png", "f.jpg", "f_m.TIFF"}) {
    writeFile(at(f), "x");
  }
  struct Case {
    const char* image;
    std::string path;
    // Filled when several masks compete and none has the image's own extension; path is then
    // empty, so a caller can tell this from a mask that was not found.
    std::vector<std::string> candidates;
  };
  // a.png has both a_m.png and a_m.tif, yet its own extension settles the choice and no candidates
  // are reported. For c.tif the order counts too: plain byte order would put c_m.PGM before
  // c_m.png.
  const Case cases[] = {
      {"a.png", at("a_m.png"), {}},                   // its own extension first
      {"b.pgm", at("b_m.png"), {}},                   // else the one of another
      {"c.tif", "", {at("c_m.png"), at("c_m.PGM")}},  // two of others: none chosen
      {"d.TIF", at("d_m.TIF"), {}},                   // the extension as spelled
      {"e.png", at("e_m.png"), {}},                   // none: the name its own would have
      {"f.jpg", at("f_m.TIFF"), {}},
  };
  for (const Case& c : cases) {
    const MaskSearch found = findMask(at(c.image), "_m");
    EXPECT_EQ(found.path, c.path) << c.image;
    EXPECT_EQ(found.candidates, c.candidates) << c.image;
  }
}

TEST(Inputs, ImageExtensions) {
  for (const char* yes : {"a.png", "b.JPG", "c.jpeg", "d.tif", "e.TIFF", "f.webp", "g.pgm",
                          "h.ppm", "i.txt", "j.Txt"}) {
    EXPECT_TRUE(hasImageExtension(yes)) << yes;
  }
  // The last extension decides, so c.png.bak is no image. A bare .png is a hidden name without an
  // extension.
  for (const char* no : {"a.md", "b", "c.png.bak", "d.csv", ".png"}) {
    EXPECT_FALSE(hasImageExtension(no)) << no;
  }
  EXPECT_TRUE(imageio::isTextImage("x.TXT"));
  EXPECT_TRUE(imageio::isTextImage("dir.png/x.Txt"));
  EXPECT_FALSE(imageio::isTextImage("x.png"));
  // A dot in a directory name must not count as the extension of the file inside it.
  EXPECT_FALSE(imageio::isTextImage("dir.txt/x"));
  EXPECT_FALSE(imageio::isTextImage("x.txt.png"));
}

}  // namespace
}  // namespace histseg::batch
