// Writes a small demo BBS tree: incoming echomail and netmail, local messages to export, and
// a BBS list, all at their fixed offsets.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/bbs_builder.h"

namespace {

// Builds a repeatable demo tree under the directory given as the only argument, which stands in
// for drive C:. The argument is checked first; then MakeStandardTree supplies the Tree through
// which each later write finds its place, so that call must stay ahead of the others. Incoming
// messages go out one file at a time, with EchoText framing the echomail bodies. Local messages
// are gathered in a header and a text buffer and written as a pair of files.
const std::string kCr = "\r";

// Control lines, which start with byte 1, go before the body; tear line, origin line, SEEN-BY and
// PATH follow it. Lines end in a bare carriage return, so bodies passed in must use "\r" too.
std::string EchoText(const std::string& body, const std::string& origin) {
  return "\x01MSGID: 2:250/33 5f0e1a22\r\x01PID: SomeEditor 2.1\r" + body +
         "\r--- \r * Origin: " + origin +
         " (2:250/33)\rSEEN-BY: 250/10 33 280/1\r\x01PATH: 250/33\r";
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage = "usage: make_demo_bbs <directory for drive C:>\n";
  // Any other argument count leaves root empty, so both help tests fail and the usage text goes to
  // stderr with code 2.
  std::string root = argc == 2 ? argv[1] : "";
  if (root == "--help" || root == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // A word that looks like an option is no directory to build a tree in.
  if (argc != 2 || root.empty() || root[0] == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  bbs::Tree tree = bbs::MakeStandardTree(root, {{2, 250, 10, 0}, {1, 100, 200, 0}});
  bbs::WriteUsers(tree, {"JOHN SMITH", "MARY JONES", "SYSOP"});

  bbs::MakeDirs(tree.Host("BBS/ECHO/GENERAL"));
  bbs::MakeDirs(tree.Host("BBS/ECHO/LINUX"));
  bbs::MakeDirs(tree.Host("BBS/misc"));
  // The DOS paths name the same directories as the Host calls above. The flags add up to 0x0460
  // for GENERAL and 0x04E0 for LINUX; SYSOPS has none, and no message is written for it below.
  bbs::WriteAreas(tree,
                  {
                      {"GENERAL", "C:\\BBS\\ECHO\\GENERAL\\", 0x0020 | 0x0040 | 0x0400, 1},
                      {"LINUX", "C:\\BBS\\ECHO\\LINUX\\", 0x0020 | 0x0040 | 0x0080 | 0x0400, 2},
                      {"SYSOPS", "C:\\BBS\\ECHO\\SYSOPS\\", 0, 0},
                  });

  // Incoming echomail, as a packer leaves it (lower-case names, as on Unix).
  std::string longLine =
      "This line is much longer than eighty columns, so the toss reflows it at the last blank "
      "after column sixty-five and carries the rest over.";
  std::vector<bbs::StoredSpec> general = {
      {"Alice Walker", "All", "Welcome to the echo", "03 Feb 26  09:15:00", 0, 33, 250, 10, 0, 0, 0,
       0, 0, EchoText("Hello everybody,\r\rthe new board is up.", "Alice's Place")},
      {"Bob Brown", "Alice Walker", "Re: Welcome to the echo", "03 Feb 26  10:02:41", 0, 33, 250,
       10, 0, 0, 0, 0, 0, EchoText(longLine, "Bob's Corner")},
      {"Carol King", "All", "ANSI art", "04 Feb 26  18:30:12", 0, 33, 250, 10, 0, 0, 0, 0, 0,
       EchoText("\x1b[1;33mYellow \x1b[0mand plain text.", "Carol's Gallery")},
  };
  // Three messages become 2.msg to 4.msg; number 1 is left free here, whereas the netmail below
  // starts at 1.msg.
  for (std::size_t i = 0; i < general.size(); ++i) {
    bbs::WriteFile(tree.Host("BBS/ECHO/GENERAL/" + std::to_string(i + 2) + ".msg"),
                   bbs::StoredMessage(general[i]));
  }
  bbs::WriteFile(
      tree.Host("BBS/ECHO/LINUX/2.msg"),
      bbs::StoredMessage({"Dave Miller", "All", "Kernel news", "05 Feb 26  07:00:00", 0, 33, 250,
                          10, 0, 0, 0, 0, 0, EchoText("A new kernel is out.", "Dave's Den")}));

  // Incoming netmail: one to this system, one for another system, one of our own.
  bbs::WriteFile(tree.Host("BBS/NETMAIL/1.msg"),
                 bbs::StoredMessage({"Erin Hall", "John Smith", "Private hello",
                                     "06 Feb 26  12:00:00", 10, 7, 280, 250, 0, 0, 0, 0, 0x0001,
                                     "\x01INTL 2:250/10 2:280/7\r\x01MSGID: 2:280/7.3 0badcafe\r"
                                     "Hi John, just a private note.\r"}));
  // The four numbers read as in the message above, whose INTL line spells them out: from 280/7 to
  // 999/99, which matches neither address given to MakeStandardTree.
  bbs::WriteFile(
      tree.Host("BBS/NETMAIL/2.msg"),
      bbs::StoredMessage({"Erin Hall", "Somebody Else", "In transit", "06 Feb 26  12:05:00", 99, 7,
                          280, 999, 0, 0, 0, 0, 0, "Not for this system.\r"}));

  // Local messages written on the BBS, waiting for export.
  bbs::Bytes hdr, dat;
  bbs::RecordSpec local;
  local.fromName1 = local.fromName2 = "SYSOP";
  local.toName1 = local.toName2 = "ALL";
  local.subject = "Board rules";
  local.entryTime = 1770000000;
  std::vector<std::string> rulesText = {"Be kind.", "", "|07No |12flaming^1, please."};
  // Each call adds its text to dat and returns the matching header record, so records must enter
  // hdr in the order of the calls.
  auto rec = bbs::AppendLocalMessage(dat, local, rulesText);
  hdr.insert(hdr.end(), rec.begin(), rec.end());
  // The same spec is reused: sender, recipient and the rest carry over, and the subject now holds
  // the path of the attached file.
  local.subject = "C:\\FILES\\RULES.ZIP";
  local.fileAttached = 1;
  local.flags = 0x40;
  local.entryTime += 60;
  rec = bbs::AppendLocalMessage(dat, local, {"The rules as a file."});
  hdr.insert(hdr.end(), rec.begin(), rec.end());
  bbs::WriteFile(tree.Host("BBS/MSGS/GENERAL.HDR"), hdr);
  bbs::WriteFile(tree.Host("BBS/MSGS/GENERAL.DAT"), dat);

  bbs::Bytes ehdr, edat;
  bbs::RecordSpec mail;
  mail.fromName1 = "JOHN SMITH";
  mail.toName1 = "FRANK LANE";
  mail.subject = "Meeting";
  mail.orig = {2, 250, 10, 0};
  // The second address of this tree, with point 3 added: 1:100/200.3.
  mail.dest = {1, 100, 200, 3};
  mail.flags = 0x20;
  mail.netAttribute = 0x0101;
  mail.entryTime = 1770003600;
  rec = bbs::AppendLocalMessage(edat, mail, {"See you on Friday.", "John"});
  ehdr.insert(ehdr.end(), rec.begin(), rec.end());
  bbs::WriteFile(tree.Host("BBS/MSGS/EMAIL.HDR"), ehdr);
  bbs::WriteFile(tree.Host("BBS/MSGS/EMAIL.DAT"), edat);

  std::string list;
  const char* boards[] = {
      "Alice's Place      2:250/33   +1-555-0100", "Bob's Corner       2:250/34   +1-555-0101",
      "Carol's Gallery    2:250/35   +1-555-0102", "Dave's Den         2:250/36   +1-555-0103"};
  list += "BBS list of the demo network\r\n\r\n";
  // Five rounds of four boards give 20 entries below the heading.
  for (int page = 0; page < 5; ++page) {
    for (const char* b : boards) list += std::string(b) + "\r\n";
  }
  bbs::WriteText(tree.Host("BBS/misc/bbslist.asc"), list);
  std::printf("demo BBS written under %s\n", root.c_str());
  return 0;
}
