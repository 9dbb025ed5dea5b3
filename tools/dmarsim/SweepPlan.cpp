/*
 * Builds the plan of a sweep from a sweep file, or from a profile and --vary arguments, and makes
 * the profile of one combination at a time. ReadSweepFile or SweepOfProfile starts the plan,
 * AddVaryAxis may append axes, and CheckSweep then tests the whole. Axes live in two parallel
 * lists, shape.axes[a] for names, keys and labels and values[a] for the TOML, so both must grow
 * together. SweepShape::Indices turns a combination number into value indices, and
 * SweepProfiles::Profile writes those values into its copy of the base document, parses it and
 * undoes the writes.
 */
#include "tools/dmarsim/SweepPlan.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "sim/ReadFile.h"
#include "sim/profile/KeyDepth.h"
#include "sim/profile/ProfileDocument.h"
#include "sim/profile/ProfileTable.h"
#include "tools/dmarsim/CommandLine.h"

namespace dmarsim {

namespace {

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) {
    parts.push_back(part);
  }
  // std::getline gives nothing for the empty piece after a final separator, so it is added by
  // hand: "a." gives "a" and "".
  if (!text.empty() && text.back() == separator) {
    parts.push_back("");
  }
  return parts;
}

// The same at the top level of a --vary value only: not inside brackets, braces or quotes
// (remap=[{type = 1, flags = 0}],[] is two values).
std::vector<std::string> SplitOutside(const std::string& text, char separator) {
  // The list starts with one empty part, so even empty text gives one value, and "0," gives "0"
  // and "".
  std::vector<std::string> parts(1);
  int depth = 0;
  char quote = 0;
  for (char c : text) {
    if (quote != 0) {
      // Only the character that opened a quote closes it, so an apostrophe inside double quotes is
      // plain text.
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[' || c == '{') {
      depth++;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A closing bracket with none open leaves depth at 0; if it went below, no later separator
      // would split.
      depth--;
    } else if (c == separator && depth == 0) {
      parts.emplace_back();
      continue;
    }
    parts.back() += c;
  }
  return parts;
}

// The [[pcd]] record of a token ("pcd.2", "pcd.0x2"), or null.
toml::table* PcdOfToken(toml::table& document, const std::string& token) {
  std::uint64_t wanted = 0;
  try {
    // Tokens are compared as numbers, so "2" and "0x2" find the same record. Text refused with a
    // UsageError gives null like an unknown token, and SetKey reports both with one message.
    wanted = ParseNumber(token, "pcd." + token, UINT64_MAX);
  } catch (const UsageError&) {
    return nullptr;
  }
  toml::array* pcds = document["pcd"].as_array();
  // Without a pcd array the pointer is null and the loop ends at once. Records with no integer
  // token are passed over, and the first match wins.
  for (std::size_t i = 0; pcds != nullptr && i < pcds->size(); i++) {
    toml::table* pcd = (*pcds)[i].as_table();
    const auto* number = pcd != nullptr ? pcd->get_as<std::int64_t>("token") : nullptr;
    if (number != nullptr && static_cast<std::uint64_t>(number->get()) == wanted) {
      return pcd;
    }
  }
  return nullptr;
}

// A key of a table as it was before SetKey changed it: its node (in a one-element array, the
// way TOML holds a node of any kind), or none when it was absent.
struct KeyWas {
  // Points into the document being changed, so the entry is usable only while that table exists;
  // Undo's backward order sees to that.
  toml::table* table;
  std::string key;
  toml::array node;
};

// Has to run before the change it is for, since it copies the node the key holds at that moment.
void Remember(std::vector<KeyWas>& undo, toml::table& table, const std::string& key) {
  KeyWas was{&table, key, {}};
  if (const toml::node* node = table.get(key)) {
    was.node.push_back(*node);
  }
  undo.push_back(std::move(was));
}

// Sets the key at a dotted path of the document (tables on the way are made), or leaves it
// out when value is null, and notes in undo what it changed. "pcd.TOKEN" names the value of
// the [[pcd]] record of that token.
void SetKey(toml::table& document, const std::string& path, const toml::node* value,
            std::vector<KeyWas>& undo) {
  const std::vector<std::string> parts = Split(path, '.');
  toml::table* table = &document;
  std::string last = parts.back();
  // The pcd records form an array, which the walk below could not enter, so a path of exactly two
  // parts is looked up by token instead.
  if (parts.size() == 2 && parts[0] == "pcd") {
    table = PcdOfToken(document, parts[1]);
    if (table == nullptr) {
      throw UsageError("axis key " + path + ": the profile has no [[pcd]] of token " + parts[1]);
    }
    last = "value";
  } else {
    for (std::size_t i = 0; i + 1 < parts.size(); i++) {
      toml::node* next = table->get(parts[i]);
      if (next == nullptr) {
        // Each table made on the way gets its own entry. For a.b.c in a document without a, undo
        // receives a, then b, then c, each as absent.
        Remember(undo, *table, parts[i]);
        table->insert(parts[i], toml::table{});
        next = table->get(parts[i]);
      }
      table = next->as_table();
      // Tables made before this throw are already in undo, so the caller can still take them out.
      if (table == nullptr) {
        throw UsageError("axis key " + path + ": " + parts[i] + " is not a table of the profile");
      }
    }
  }
  Remember(undo, *table, last);
  if (value == nullptr) {
    // Erasing a key that is not there does nothing, so leaving out also works for keys the base
    // profile lacks.
    table->erase(last);
  } else {
    table->insert_or_assign(last, *value);
  }
}

// Puts back what SetKey changed, last change first.
void Undo(std::vector<KeyWas>& undo) {
  // The backward order matters twice. A key set by two axes, from 1 to 2 to 3, has 1 and then 2
  // noted, and putting back 2 and then 1 ends at the original. A table made on the way is erased
  // only after the entries that point into it are done.
  for (auto was = undo.rbegin(); was != undo.rend(); ++was) {
    if (was->node.empty()) {
      was->table->erase(was->key);
    } else {
      was->table->insert_or_assign(was->key, *was->node.get(0));
    }
  }
  undo.clear();
}

// How a value is shown: a string as it is, an integer as the profile wrote it (hex stays
// hex), several keys' values joined by '+', none as "absent".
std::string Label(const toml::array& value) {
  if (value.empty()) {
    return "absent";
  }
  std::string label;
  for (const toml::node& node : value) {
    std::string text;
    if (const auto* string = node.as_string()) {
      text = string->get();
    } else if (const auto* integer = node.as_integer()) {
      // The parser marks integers written in hex, and the label follows: 0x1f is shown as 0x1F, 31
      // as 31. The "0x" is written as text, so std::uppercase does not touch it.
      const bool hex =
          (integer->flags() & toml::value_flags::format_as_hexadecimal) != toml::value_flags::none;
      std::ostringstream out;
      if (hex) {
        out << "0x" << std::uppercase << std::hex << integer->get();
      } else {
        out << integer->get();
      }
      text = out.str();
    } else if (const auto* boolean = node.as_boolean()) {
      text = boolean->get() ? "true" : "false";
    } else {
      // Kinds without a branch above, such as floats, dates, arrays and tables, are shown in TOML
      // notation.
      node.visit([&](const auto& other) {
        std::ostringstream out;
        out << toml::toml_formatter(other);
        text = out.str();
      });
    }
    label += (label.empty() ? "" : "+") + text;
  }
  return label;
}

// An axis's default name: its key's last part (BootMode), or the whole key when that part
// is a number (pcd.2, silicon.cpu.msrs.0x35); several keys joined by '+' as --vary takes them.
std::string AxisName(const std::vector<std::string>& keys) {
  if (keys.size() > 1) {
    std::string joined;
    for (const std::string& key : keys) {
      joined += (joined.empty() ? "" : "+") + key;
    }
    return joined;
  }
  const std::string last = Split(keys.front(), '.').back();
  // Only the first character is tested. The cast is needed because std::isdigit is undefined for a
  // negative char.
  return !last.empty() && std::isdigit(static_cast<unsigned char>(last[0])) ? keys.front() : last;
}

// The line comes from the node, so pass the one at fault. As this does not return, callers can use
// the checked value right after their test.
[[noreturn]] void Refuse(const std::string& file, const toml::node& node,
                         const std::string& message) {
  throw sim::ProfileError(file + ":" + std::to_string(node.source().begin.line) + ": " + message);
}

// An axis and its values.
using ValuedAxis = std::pair<SweepAxis, std::vector<toml::array>>;

// A key of an axis table: null when absent, refused when of another kind.
template <typename T>
auto Given(const std::string& file, const toml::table& table, const std::string& where,
           const char* key, const char* kind) {
  // A wrong kind throws, so a null result means absent and nothing else.
  const toml::node* node = table.get(key);
  if (node != nullptr && !node->is<T>()) {
    Refuse(file, *node, where + "." + key + ": expected " + kind);
  }
  return node != nullptr ? node->as<T>() : nullptr;
}

// index counts from 0; messages count the axes from 1.
ValuedAxis AxisFromTable(const std::string& file, const toml::table& table, std::size_t index) {
  const std::string where = "sweep.axis[" + std::to_string(index + 1) + "]";
  SweepAxis axis;
  std::vector<toml::array> values;
  // Done before anything is read, so that a misspelt key is an error rather than silently without
  // effect.
  for (const auto& [key, node] : table) {
    const std::string name(key.str());
    if (name != "name" && name != "key" && name != "keys" && name != "values" && name != "absent" &&
        name != "labels") {
      Refuse(file, node,
             where + ": unknown key '" + name + "' (name, key, keys, values, absent, labels)");
    }
  }
  if (const auto* key =
          Given<std::string>(file, table, where, "key", "a string (a dotted profile key)")) {
    axis.keys.push_back(key->get());
  }
  if (const auto* keys =
          Given<toml::array>(file, table, where, "keys", "an array of dotted profile keys")) {
    for (const toml::node& key : *keys) {
      if (!key.is_string()) {
        Refuse(file, key, where + ".keys: expected strings (dotted profile keys)");
      }
      axis.keys.push_back(*key.value<std::string>());
    }
  }
  // Refuses a missing key, an empty keys array, and key given together with keys, which would
  // otherwise be added up into one list.
  if (axis.keys.empty() || (table.contains("key") && table.contains("keys"))) {
    Refuse(file, table, where + ": give the profile key it moves as key, or several as keys");
  }
  if (const auto* absent = Given<bool>(file, table, where, "absent", "true or false");
      absent != nullptr && absent->get()) {
    // An empty array is the mark for left-out keys that Label and SweepProfiles::Profile test for.
    // With absent = true and values = [0, 1] the axis has three values, so labels, if given, needs
    // three entries, the first for the absent one.
    values.emplace_back(); // first: the keys left out
  }
  if (const auto* given = Given<toml::array>(file, table, where, "values", "an array")) {
    for (const toml::node& value : *given) {
      // With one key each entry is a whole value, even when it is an array: [1, 2] is one value.
      // With two keys the same entry sets the first key to 1 and the second to 2.
      if (axis.keys.size() == 1) {
        toml::array one;
        one.push_back(value);
        values.push_back(std::move(one));
      } else if (const auto* several = value.as_array();
                 several != nullptr && several->size() == axis.keys.size()) {
        values.push_back(*several);
      } else {
        Refuse(file, value,
               where + ".values: each value is an array of one value per key (" +
                   std::to_string(axis.keys.size()) + ")");
      }
    }
  }
  if (values.empty()) {
    Refuse(file, table, where + ": no values");
  }
  axis.name = AxisName(axis.keys);
  if (const auto* name = Given<std::string>(file, table, where, "name", "a string")) {
    axis.name = name->get();
  }
  if (const auto* labels =
          Given<toml::array>(file, table, where, "labels", "an array of strings")) {
    if (labels->size() != values.size()) {
      Refuse(file, *labels,
             where + ".labels: one label per value (" + std::to_string(values.size()) + ")");
    }
    for (const toml::node& label : *labels) {
      if (!label.is_string()) {
        Refuse(file, label, where + ".labels: expected strings");
      }
      axis.labels.push_back(*label.value<std::string>());
    }
  } else {
    for (const toml::array& value : values) {
      axis.labels.push_back(Label(value));
    }
  }
  return {std::move(axis), std::move(values)};
}

std::string NameOf(const toml::table& base, const std::string& file) {
  if (const auto* name = base.get_as<std::string>("name")) {
    return name->get();
  }
  // A profile without a name takes its file's name less directory and extension: boards/a.toml
  // gives a.
  return file.empty() ? "default" : std::filesystem::path(file).stem().string();
}

} // namespace

// An overflow ends at UINT64_MAX instead of wrapping to a small number that could pass the bound
// in CheckSweep. No axes give 1, the base profile alone.
std::uint64_t SweepShape::Count() const {
  std::uint64_t count = 1;
  for (const SweepAxis& axis : axes) {
    if (__builtin_mul_overflow(count, axis.labels.size(), &count)) {
      return UINT64_MAX;
    }
  }
  return count;
}

// Reads number - 1 as mixed-radix digits, the last axis lowest. With axes of 2 and 3 values,
// number 5 leaves 4: 4 % 3 = 1 for the last axis, 4 / 3 = 1, then 1 % 2 = 1 for the first, giving
// {1, 1}. The number must be at least 1, as 0 would wrap, and each axis needs a value, as its size
// is a divisor.
std::vector<std::size_t> SweepShape::Indices(std::uint64_t number) const {
  std::vector<std::size_t> indices(axes.size());
  std::uint64_t rest = number - 1;
  for (std::size_t a = axes.size(); a-- > 0;) {
    indices[a] = static_cast<std::size_t>(rest % axes[a].labels.size());
    rest /= axes[a].labels.size();
  }
  return indices;
}

sim::Profile SweepPlan::Profile(const std::vector<std::size_t>& indices) const {
  // Copies the whole base document for one profile; a caller that needs many should keep a
  // SweepProfiles instead.
  return SweepProfiles(*this).Profile(indices);
}

// The plan is held by reference and has to outlive this object; the document is a copy, so
// plan.base is not touched.
SweepProfiles::SweepProfiles(const SweepPlan& plan) : plan_(plan), document_(plan.base) {}

sim::Profile SweepProfiles::Profile(const std::vector<std::size_t>& indices) {
  // Declared before putBack, so that it still exists when putBack's destructor reads it.
  std::vector<KeyWas> undo;
  struct PutBack {
    std::vector<KeyWas>& undo;
    // Runs on each way out: after the returned profile is made, or when SetKey or the parser
    // throws. Without it a refused combination would leave its values in document_ for the next
    // one.
    ~PutBack() { Undo(undo); }
  } putBack{undo};
  // indices must hold one entry per axis, each below that axis's number of values. Axes are set in
  // order, so where two move the same key the later one wins.
  for (std::size_t a = 0; a < plan_.shape.axes.size(); a++) {
    const toml::array& value = plan_.values[a][indices[a]];
    const std::vector<std::string>& keys = plan_.shape.axes[a].keys;
    for (std::size_t k = 0; k < keys.size(); k++) {
      SetKey(document_, keys[k], value.empty() ? nullptr : value.get(k), undo);
    }
  }
  return sim::ParseProfileDocument(document_, plan_.shape.file);
}

SweepPlan ReadSweepFile(const std::string& path) {
  std::string text, reason;
  if (!sim::ReadInput(path, text, reason)) {
    throw sim::ProfileError(path + ": cannot read the sweep: " + reason);
  }
  sim::CheckKeyDepth(text, path);
  toml::table document;
  try {
    document = toml::parse(text, path);
  } catch (const toml::parse_error& error) {
    // Rethrown as a ProfileError, so that a syntax error reaches the caller as the same type as
    // the other refusals here.
    throw sim::ProfileError(path + ":" + std::to_string(error.source().begin.line) + ": " +
                            std::string(error.description()));
  }
  const toml::table* sweep = document.get_as<toml::table>("sweep");
  if (sweep == nullptr) {
    throw sim::ProfileError(path + ": a sweep file has a [sweep] table of axes");
  }
  SweepPlan plan;
  plan.shape.file = path;
  for (const auto& [key, node] : *sweep) {
    if (key.str() != "axis") {
      Refuse(path, node, "sweep: unknown key '" + std::string(key.str()) + "' (axis)");
    }
  }
  // A sweep table without axes is accepted at this point, since AddVaryAxis can still append some;
  // CheckSweep refuses a plan that has none.
  if (const auto* axes = sweep->get_as<toml::array>("axis")) {
    for (std::size_t i = 0; i < axes->size(); i++) {
      const toml::table* axis = (*axes)[i].as_table();
      if (axis == nullptr) {
        Refuse(path, (*axes)[i], "sweep.axis: expected tables ([[sweep.axis]])");
      }
      auto [shown, values] = AxisFromTable(path, *axis, i);
      plan.shape.axes.push_back(std::move(shown));
      plan.values.push_back(std::move(values));
    }
  }
  // The axes are copied into the plan by now, so the table can go; what is left is read as the
  // base profile.
  document.erase("sweep");
  plan.base = sim::ProfileDocument(std::move(document), path);
  plan.shape.profileName = NameOf(plan.base, path);
  return plan;
}

SweepPlan SweepOfProfile(const std::string& path) {
  SweepPlan plan;
  plan.shape.file = path.empty() ? "default.toml" : path;
  if (path.empty()) {
    plan.base = sim::ProfileDocument(sim::DefaultProfileText(), plan.shape.file);
  } else {
    std::string text, reason;
    if (!sim::ReadInput(path, text, reason)) {
      throw sim::ProfileError(path + ": cannot read the profile: " + reason);
    }
    plan.base = sim::ProfileDocument(text, path);
  }
  // NameOf gets path, not shape.file: for an empty path the file is shown as default.toml, but a
  // profile without a name is called "default".
  plan.shape.profileName = NameOf(plan.base, path);
  return plan;
}

void AddVaryAxis(SweepPlan& plan, const std::string& text) {
  // The first '=' ends the keys, so later ones belong to the values, as in remap=[{type = 1}].
  const std::size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 == text.size()) {
    throw UsageError("--vary " + text + ": expected KEY=VALUE,VALUE,...");
  }
  SweepAxis axis;
  std::vector<toml::array> values;
  axis.keys = Split(text.substr(0, equals), '+');
  for (const std::string& item : SplitOutside(text.substr(equals + 1), ',')) {
    toml::array value;
    // One '-' leaves out all keys of the axis together. In quotes it is not this mark but a string
    // of one character.
    if (item != "-") {
      const std::vector<std::string> parts = SplitOutside(item, '+');
      if (parts.size() != axis.keys.size()) {
        throw UsageError("--vary " + text + ": value '" + item + "' gives " +
                         std::to_string(parts.size()) + " part(s) for " +
                         std::to_string(axis.keys.size()) + " key(s)");
      }
      for (const std::string& part : parts) {
        // A TOML value (a number, true, a quoted string), or a bare word for a string.
        try {
          // Parsed as the value of a made-up key v, so that TOML decides the type: 0x10 is a hex
          // integer, true a boolean. A word such as Full does not parse and becomes a string in
          // the catch.
          toml::table parsed = toml::parse("v = " + part);
          value.push_back(*parsed.get("v"));
        } catch (const toml::parse_error&) {
          value.push_back(part);
        }
      }
    }
    // The label has to be made before the move on the next line takes the value's contents.
    axis.labels.push_back(Label(value));
    values.push_back(std::move(value));
  }
  axis.name = AxisName(axis.keys);
  // The axis joins the plan only when complete, so a UsageError above leaves the plan as it was.
  plan.shape.axes.push_back(std::move(axis));
  plan.values.push_back(std::move(values));
}

void CheckSweep(const SweepPlan& plan, std::uint64_t max) {
  const std::vector<SweepAxis>& axes = plan.shape.axes;
  if (axes.empty()) {
    throw UsageError("a sweep needs at least one axis (--vary KEY=V1,V2,... or a sweep file)");
  }
  for (const SweepAxis& axis : axes) {
    for (const std::string& key : axis.keys) {
      // faults is matched by its first part, which refuses everything under it. The others are
      // matched as whole keys, so a key called name inside another table is allowed.
      const std::string first = Split(key, '.').front();
      if (first == "faults" || key == "name" || key == "description" || key == "extends") {
        throw UsageError("axis " + axis.name + ": " + key +
                         " cannot be an axis (faults fail numbered calls of one boot, and the "
                         "name, description and extends are not settings)");
      }
    }
  }
  for (std::size_t a = 0; a < axes.size(); a++) {
    for (std::size_t b = 0; b < a; b++) {
      if (axes[a].name == axes[b].name) {
        throw UsageError("two axes are named " + axes[a].name + ": give each a name of its own");
      }
    }
  }
  const std::uint64_t count = plan.Count();
  if (count > max) {
    throw UsageError("the sweep has " +
                     (count == UINT64_MAX ? std::string("more than 2^64") : std::to_string(count)) +
                     " combinations, more than --max-combinations (" + std::to_string(max) + ")");
  }
  // Each value alone, the other axes at their first: what the parser refuses is said before
  // anything boots.
  for (std::size_t a = 0; a < axes.size(); a++) {
    // The cost is the sum of the axes' sizes, not their product: axes of 3 and 4 values parse 7
    // profiles, not 12. Values refused only in company with another axis's later value are
    // therefore not found here.
    for (std::size_t v = 0; v < axes[a].labels.size(); v++) {
      std::vector<std::size_t> indices(axes.size(), 0);
      indices[a] = v;
      try {
        (void)plan.Profile(indices);
      } catch (const sim::ProfileError& error) {
        throw sim::ProfileError("axis " + axes[a].name + " = " + axes[a].labels[v] + ": " +
                                error.what());
      }
    }
  }
}

} // namespace dmarsim
