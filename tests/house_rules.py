#!/usr/bin/env python3
"""Rules of the tree that the compiler does not check.

  house_rules.py qt-macros TESTS_DIR   no Qt test macro inside a GoogleTest body
  house_rules.py layers SRC_DIR        no include of a layer above the includer's
  house_rules.py ci-command ROOT      .ci/run runs the README's test command
  house_rules.py self-test             the checks catch what they are for

Qt's QVERIFY, QCOMPARE, QTRY_* and the rest report by returning from the
function they stand in; inside TEST(...) { } GoogleTest never hears of it, so
the check cannot fail. The layer order is the order src/CMakeLists.txt adds
the libraries in, each folder using only those before it.
"""
import pathlib
import re
import sys

QT_MACRO = re.compile(r"\b(QVERIFY\w*|QCOMPARE\w*|QTRY_\w+|QFAIL|QSKIP|QEXPECT_FAIL|QFETCH\w*|QTEST)\s*\(")
GTEST_BODY = re.compile(r"^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(", re.M)
SOURCE_ENDINGS = (".cpp", ".cc", ".h", ".hpp")


def strip_comments_and_strings(text):
    """Comments and literals blanked, line breaks kept (line numbers stay true)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif text.startswith('R"', i):
            m = re.match(r'R"([^(]*)\(', text[i:])
            end = ")" + (m.group(1) if m else "") + '"'
            j = text.find(end, i)
            j = n if j < 0 else j + len(end)
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def qt_macros_in_gtest_bodies(text):
    """(line, macro) for each Qt test macro inside a GoogleTest body."""
    code = strip_comments_and_strings(text)
    found = []
    for m in GTEST_BODY.finditer(code):
        # The body: the first brace after the closing parenthesis of the name.
        open_brace = code.find("{", m.end())
        if open_brace < 0:
            continue
        depth, j = 0, open_brace
        while j < len(code):
            if code[j] == "{":
                depth += 1
            elif code[j] == "}":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        body = code[open_brace:j]
        for q in QT_MACRO.finditer(body):
            found.append((code.count("\n", 0, open_brace + q.start()) + 1, q.group(1)))
    return found


def check_qt_macros(tests_dir):
    faults = []
    for path in sorted(pathlib.Path(tests_dir).rglob("*")):
        if path.suffix in SOURCE_ENDINGS and path.is_file():
            for line, macro in qt_macros_in_gtest_bodies(path.read_text(encoding="utf-8")):
                faults.append(f"{path}:{line}: {macro} inside a GoogleTest body only returns on failure; "
                              "use ASSERT_TRUE(QTest::qWaitFor(...)) or a GoogleTest assertion")
    return faults


def layer_order(src_dir):
    """The folders in the order src/../CMakeLists.txt adds them."""
    top = (pathlib.Path(src_dir).parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.findall(r"^\s*add_subdirectory\(src/(\w+)\)", top, re.M)


INCLUDE = re.compile(r'^\s*#\s*include\s*"(\w+)/[^"]+"', re.M)


def upward_includes(layer, text, order):
    """(line, included layer) for each include of a layer not below `layer`."""
    rank = {name: i for i, name in enumerate(order)}
    found = []
    for m in INCLUDE.finditer(text):
        other = m.group(1)
        if other in rank and rank[other] > rank[layer]:
            found.append((text.count("\n", 0, m.start()) + 1, other))
    return found


# Headers a layer above may not use although they are below it: the windows
# reach the synthesizer through SynthControl (engine/synth_control.h) only.
PASSED_BY = {"ui": ["devices/builtin_synth.h"]}


def passed_by_includes(layer, text):
    """(line, header) for each include of a header the layer must go around."""
    found = []
    for header in PASSED_BY.get(layer, []):
        for m in re.finditer(r'^\s*#\s*include\s*"' + re.escape(header) + '"', text, re.M):
            found.append((text.count("\n", 0, m.start()) + 1, header))
    return found


def check_layers(src_dir):
    order = layer_order(src_dir)
    if len(order) < 2:
        return [f"{src_dir}: no layer order found in the top CMakeLists.txt"]
    faults = []
    for layer in order:
        for path in sorted((pathlib.Path(src_dir) / layer).rglob("*")):
            if path.suffix in SOURCE_ENDINGS and path.is_file():
                text = path.read_text(encoding="utf-8")
                for line, other in upward_includes(layer, text, order):
                    faults.append(f"{path}:{line}: {layer}/ includes {other}/, a layer above it "
                                  f"(order: {' < '.join(order)})")
                for line, header in passed_by_includes(layer, text):
                    faults.append(f"{path}:{line}: {layer}/ includes {header}; it goes through its interface")
    return faults


def readme_test_command(readme):
    """The README's test command: its indented line that starts the setup with --tests."""
    for line in readme.splitlines():
        if line.startswith("    scripts/setup --tests"):
            return line.strip()
    return None


def ci_command(ci_run):
    """The commands of the stages before the README command's end mark, joined as one line."""
    parts = []
    for line in ci_run.splitlines():
        if line.startswith("# End of the README's test command."):
            return " && ".join(parts)
        m = re.match(r"stage\s+\S+\s+\d+\s+(.+)$", line)
        if m:
            parts.append(m.group(1).strip())
    return None


def check_ci_command(root):
    root = pathlib.Path(root)
    readme = readme_test_command((root / "README.md").read_text(encoding="utf-8"))
    ci = ci_command((root / ".ci" / "run").read_text(encoding="utf-8"))
    if readme is None or ci is None or readme != ci:
        return [f"README's test command:\n  {readme}\nis not what .ci/run runs:\n  {ci}"]
    return []


def self_test():
    qt_cases = [
        ("TEST(A, B)\n{\n    QVERIFY(x);\n}\n", [(3, "QVERIFY")]),
        ("TEST_F(A, B) {\n  if (y) { QTRY_COMPARE_WITH_TIMEOUT(a, b, 5); }\n}\n", [(2, "QTRY_COMPARE_WITH_TIMEOUT")]),
        ("TEST_P(A, B) {\n  auto f = [] { QFAIL(\"no\"); };\n}\n", [(2, "QFAIL")]),
        ("TEST(A, B) {\n  // QVERIFY(x) in a comment\n  EXPECT_TRUE(QTest::qWaitFor([] { return true; }));\n}\n", []),
        ("TEST(A, B) {\n  const char* s = \"QVERIFY(x)\";\n}\n", []),
        ("void Helper::test()\n{\n    QVERIFY(x);\n}\n", []),  # a Qt Test slot, where it belongs
    ]
    faults = []
    for text, want in qt_cases:
        got = qt_macros_in_gtest_bodies(text)
        if got != want:
            faults.append(f"qt-macros: {text!r}: found {got}, expected {want}")
    order = ["engine", "fileio", "devices", "ui"]
    layer_cases = [
        ("engine", '#include "engine/bars.h"\n#include "ui/x.h"\n', [(2, "ui")]),
        ("devices", '#include "fileio/a.h"\n#include "engine/b.h"\n#include <ui/x.h>\n', []),
        ("fileio", '// #include "ui/x.h" in a comment is no include\n#include "devices/y.h"\n', [(2, "devices")]),
        ("ui", '#include "support/fake.h"\n#include "devices/a.h"\n', []),
    ]
    if passed_by_includes("ui", '#include "devices/builtin_synth.h"\n') != [(1, "devices/builtin_synth.h")]:
        faults.append("layers: ui including the synthesizer's class is not found")
    for layer, text, want in layer_cases:
        got = upward_includes(layer, text, order)
        if got != want:
            faults.append(f"layers: {layer}: {text!r}: found {got}, expected {want}")
    readme = "Test:\n\n    scripts/setup --tests && make && ctest -L quick\n"
    ci_cases = [
        ("stage setup 9 scripts/setup --tests\nstage build 9 make\nstage quick 9 ctest -L quick\n"
         "# End of the README's test command.\nstage tsan 9 lane\n", True),
        ("stage setup 9 scripts/setup --tests\nstage quick 9 ctest -L quick\n"
         "# End of the README's test command.\n", False),
    ]
    for ci, same in ci_cases:
        if (readme_test_command(readme) == ci_command(ci)) != same:
            faults.append(f"ci-command: {ci!r}: expected {'the same' if same else 'a difference'}")
    return faults


def main(argv):
    if len(argv) == 2 and argv[1] == "self-test":
        faults = self_test()
    elif len(argv) == 3 and argv[1] == "qt-macros":
        faults = check_qt_macros(argv[2])
    elif len(argv) == 3 and argv[1] == "ci-command":
        faults = check_ci_command(argv[2])
    elif len(argv) == 3 and argv[1] == "layers":
        faults = check_layers(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for f in faults:
        print(f, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
