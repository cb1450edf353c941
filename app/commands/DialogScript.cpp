/*
 * Turns a text script of user actions into calls on the toolbox automation. Each line is split
 * into words, and the words are parsed into a deferred step that holds its converted arguments.
 * The steps run, in file order, only once the whole script has parsed. A message about a bad word
 * is raised deep in the parsing and gains its file and line number at the top. The look's picture
 * has its own short sequence, which must be queued before the script if the script is to act on a
 * dialog that already shows it.
 */
#include "app/commands/DialogScript.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

#include "app/looks/Look.h"
#include "platform/text/Printable.h"
#include "platform/toolbox/Automation.h"

namespace vorlent {
namespace {

namespace automation = plat::automation;

using Step = std::function<void()>;

// A word of the script in a message: quoted, its control characters shown, a long one cut.
std::string Quoted(const std::string& word) { return "\"" + plat::Printable(word, 60) + "\""; }

// Quotes and # are special only where a word starts: a#b stays one word, and a quote inside a word
// is an ordinary character. A quoted text may hold blanks or be empty, and there is no escape for
// a quote within it. A blank or comment line gives no words.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
    } else if (line[i] == '"') {
      const std::size_t end = line.find('"', i + 1);
      if (end == std::string::npos) throw std::runtime_error("a quoted text is not closed");
      words.push_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (line[i] == '#') {
      break;
    } else {
      const std::size_t end = line.find_first_of(" \t", i);
      words.push_back(line.substr(i, end == std::string::npos ? std::string::npos : end - i));
      i = end == std::string::npos ? line.size() : end;
    }
  }
  return words;
}

// A code of up to four characters; a shorter one is filled with blanks, as "ok" is "ok  ".
uint32_t Code(const std::string& text) {
  // The length counts bytes, so a character outside ASCII takes up more than one of the four.
  if (text.empty() || text.size() > 4) throw std::runtime_error(Quoted(text) + " is not a code of 1 to 4 characters");
  const std::string padded = text + std::string(4 - text.size(), ' ');
  uint32_t code = 0;
  // The first character lands in the top byte: "ok" is padded to "ok  " and becomes 0x6F6B2020.
  // The cast keeps a byte above 0x7F from being sign-extended over the characters before it.
  for (char c : padded) code = code << 8 | uint8_t(c);
  return code;
}

long Number(const std::string& text, const char* what) {
  std::size_t used = 0;
  long value = 0;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    // No digits, or a value out of range, ends here; zero characters used then fails the length
    // test below, so both give the same message as trailing text such as 12px.
    used = 0;
  }
  // Empty text needs its own test, because zero used would equal its zero length.
  if (used != text.size() || text.empty())
    throw std::runtime_error(std::string("expected ") + what + ", not " + Quoted(text));
  return value;
}

double Fraction(const std::string& text) {
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // stod also accepts inf and nan, which are no use as a position.
  if (used != text.size() || text.empty() || !std::isfinite(value))
    throw std::runtime_error("expected a number, not " + Quoted(text));
  return value;
}

uint32_t Modifier(const std::string& word) {
  if (word == "shift") return plat::shiftKey;
  if (word == "option" || word == "alt") return plat::optionKey;
  if (word == "control") return plat::controlKey;
  if (word == "command") return plat::cmdKey;
  throw std::runtime_error(Quoted(word) + " is not a modifier key (shift, option, control, command)");
}

bool IsModifier(const std::string& word) {
  // Must list the same words as Modifier: a key missing here would be taken for a position by
  // click and drag.
  return word == "shift" || word == "option" || word == "alt" || word == "control" || word == "command";
}

// "X,Y" in a control: whole numbers are pixels from its top-left corner, percents are of its size.
automation::ControlStep Position(const std::string& text, uint32_t modifiers) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos) throw std::runtime_error("expected a position X,Y, not " + Quoted(text));
  automation::ControlStep step;
  step.modifiers = modifiers;
  // Sets either the pixels or the fraction and leaves the other at its default, so the axes may
  // differ: "50%,10" gives fractionH 0.5 and v 10. Pixels are clamped before narrowing, so 40000
  // becomes 32767 instead of wrapping to a negative.
  auto coordinate = [&](const std::string& part, int16_t& pixels, double& fraction) {
    if (!part.empty() && part.back() == '%')
      fraction = Fraction(part.substr(0, part.size() - 1)) / 100.0;
    else
      pixels = int16_t(std::clamp(Number(part, "a position"), -32768L, 32767L));
  };
  coordinate(text.substr(0, comma), step.h, step.fractionH);
  coordinate(text.substr(comma + 1), step.v, step.fractionV);
  return step;
}

plat::RGBColor Colour16(uint32_t rgb) {
  // Multiplying by 257 repeats the byte, so the full range is reached: 0x80 becomes 0x8080 and
  // 0xFF becomes 0xFFFF.
  auto channel = [](uint32_t c) { return uint16_t(c * 257); };
  return plat::RGBColor{channel(rgb >> 16 & 0xFF), channel(rgb >> 8 & 0xFF), channel(rgb & 0xFF)};
}

// A relative name is taken from the process's working directory, not from the script's folder.
std::filesystem::path ScriptPath(const std::string& word) {
  if (word.empty()) throw std::runtime_error("the file name is empty");
  return std::filesystem::absolute(word);
}

// The count includes the verb itself.
void Expect(const std::vector<std::string>& words, std::size_t count, const char* usage) {
  if (words.size() != count) throw std::runtime_error(std::string("usage: ") + usage);
}

// A press at the first position, moves to each of the others, and the release where the last
// move ended.
void DragTo(uint32_t sig, int32_t number, std::vector<automation::ControlStep> steps) {
  // With "10,10 20,20" the steps become press at 10,10, move to 20,20, release at 20,20. A single
  // position is passed on alone.
  if (steps.size() > 1) steps.push_back(steps.back());
  automation::DragInControl(sig, number, std::move(steps));
}

// One line of a script as the action it queues.
Step Parse(const std::vector<std::string>& w) {
  // Needs at least one word; QueueScript skips lines without any.
  const std::string& verb = w[0];
  if (verb == "press") {
    Expect(w, 2, "press CODE");
    // The capture is evaluated while parsing, not when the step runs, so a bad code is reported
    // with its line before anything is queued. The other verbs convert their arguments early for
    // the same reason.
    return [c = Code(w[1])] { automation::PressButton(c); };
  }
  if (verb == "command") {
    Expect(w, 2, "command CODE");
    return [c = Code(w[1])] { automation::SendCommand(c); };
  }
  if (verb == "click" || verb == "drag") {
    if (w.size() < 3) throw std::runtime_error(std::string("usage: ") + verb + " SIGNATURE NUMBER ...");
    const uint32_t sig = Code(w[1]);
    const int32_t number = int32_t(Number(w[2], "a control number"));
    uint32_t modifiers = 0;
    std::vector<std::string> positions;
    // Modifier keys may stand anywhere after the number, and they hold for the whole click or
    // drag, not just for the position beside them.
    for (std::size_t i = 3; i < w.size(); ++i) {
      if (IsModifier(w[i]))
        modifiers |= Modifier(w[i]);
      else
        positions.push_back(w[i]);
    }
    if (verb == "click") {
      if (!positions.empty()) throw std::runtime_error("usage: click SIGNATURE NUMBER [shift] [option] ...");
      return [=] { automation::Click(sig, number, modifiers); };
    }
    if (positions.empty()) throw std::runtime_error("usage: drag SIGNATURE NUMBER X,Y [X,Y ...] [shift] [option] ...");
    std::vector<automation::ControlStep> steps;
    for (const std::string& p : positions) steps.push_back(Position(p, modifiers));
    return [=] { DragTo(sig, number, steps); };
  }
  if (verb == "slider") {
    if (w.size() < 4) throw std::runtime_error("usage: slider SIGNATURE NUMBER VALUE [VALUE ...]");
    std::vector<int32_t> values;
    for (std::size_t i = 3; i < w.size(); ++i) values.push_back(int32_t(Number(w[i], "a slider value")));
    return [sig = Code(w[1]), n = int32_t(Number(w[2], "a control number")), values] {
      automation::MoveSlider(sig, n, values);
    };
  }
  if (verb == "popup") {
    Expect(w, 4, "popup SIGNATURE NUMBER ITEM");
    return [sig = Code(w[1]), n = int32_t(Number(w[2], "a control number")),
            item = int32_t(Number(w[3], "an item number"))] { automation::ChoosePopupItem(sig, n, item); };
  }
  if (verb == "toggle") {
    Expect(w, 3, "toggle SIGNATURE NUMBER");
    return [sig = Code(w[1]), n = int32_t(Number(w[2], "a control number"))] { automation::ToggleCheckbox(sig, n); };
  }
  if (verb == "file") {
    Expect(w, 2, "file PATH | file cancel");
    // The bare word is reserved, even in quotes; a file of that name has to be written as
    // ./cancel.
    if (w[1] == "cancel") return [] { automation::AnswerFile(std::nullopt); };
    // The chooser only offers files that are there: an answer that is not is the script's error.
    const std::filesystem::path path = ScriptPath(w[1]);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
      throw std::runtime_error("file " + Quoted(w[1]) + ": " +
                               (std::filesystem::exists(path, ec) ? "is not a file" : "no such file"));
    return [path] { automation::AnswerFile(path); };
  }
  if (verb == "colour" || verb == "color") {
    Expect(w, 2, "colour RRGGBB | colour cancel");
    if (w[1] == "cancel") return [] { automation::AnswerColor(std::nullopt); };
    return [c = Colour16(looks::ParseColour("a colour", w[1]))] { automation::AnswerColor(c); };
  }
  if (verb == "alert") {
    Expect(w, 2, "alert BUTTON");
    return [item = int16_t(Number(w[1], "a button number"))] { automation::AnswerAlert(item); };
  }
  if (verb == "png") {
    Expect(w, 2, "png FILE");
    // Unlike the answer to a chooser, this file need not exist yet; only an empty name is refused.
    return [path = ScriptPath(w[1])] { automation::WriteWindowPNG(path); };
  }
  throw std::runtime_error("unknown action " + Quoted(verb) +
                           " (press, command, click, drag, slider, popup, toggle, file, colour, alert, png)");
}

}  // namespace

// The click comes before the answer to the file chooser it opens. With `ok` false nothing presses
// the button afterwards, which leaves the dialog to the user or to script steps queued next.
void QueuePicture(const std::filesystem::path& picture, bool ok) {
  automation::SetOrigin("the look's picture");
  automation::Click(plat::FourCC("Pict"), 1);
  automation::AnswerFile(std::filesystem::absolute(picture));
  if (!ok) return;
  automation::SetOrigin("the look");
  automation::PressButton(plat::kHICommandOK);
}

void QueueScript(const std::filesystem::path& script) {
  std::ifstream in(script);
  if (!in) throw std::runtime_error(script.string() + ": cannot be read");
  std::vector<std::pair<std::string, Step>> steps;
  std::string line;
  // Blank and comment lines are counted too, so the number matches what an editor shows.
  for (int number = 1; std::getline(in, line); ++number) {
    const std::string origin = plat::Printable(script.string(), 4096) + ":" + std::to_string(number);
    // Scripts saved on Windows or with a byte-order mark read as any other.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.ends_with('\r')) line.pop_back();
    try {
      const std::vector<std::string> words = Words(line);
      if (!words.empty()) steps.emplace_back(origin, Parse(words));
    } catch (const std::runtime_error& e) {
      throw looks::ValueError(origin + ": " + e.what());
    }
  }
  for (const auto& [origin, step] : steps) {
    // Set before each step so that a message about a pending action can name its script line.
    automation::SetOrigin(origin);
    step();
  }
}

}  // namespace vorlent
