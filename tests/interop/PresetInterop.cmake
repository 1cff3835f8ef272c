# A preset file passed back and forth between two builds of the preset tool:
# FIRST writes, SECOND reads and writes, FIRST reads again. Each side is
# TOOL plus an optional EMULATOR (wine for the Windows build).
#
#   cmake -DFIRST_TOOL=... [-DFIRST_EMULATOR=...] -DSECOND_TOOL=... [-DSECOND_EMULATOR=...]
#         -DWORK_DIR=... -P PresetInterop.cmake
#
# Prints "SKIPPED: ..." (the test's skip expression) when a tool is not given.
# Both tools get the same Unix paths: under Wine a path starting with "/" lies
# on the current drive, Z:, which is the Unix root.

foreach(side FIRST SECOND)
  if(NOT ${side}_TOOL)
    message("SKIPPED: no ${side} tool (configure the Windows tree with SONDRELL_NATIVE_TREE)")
    return()
  endif()
  if(NOT EXISTS "${${side}_TOOL}")
    message(FATAL_ERROR "${${side}_TOOL} does not exist: build that tree first")
  endif()
endforeach()

set(failures "")
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(preset "${WORK_DIR}/presets.ini")

# tool(SIDE EXPECTED_RC OUTPUT_VAR args...): runs one side's tool, fails the
# test on another exit status, and returns its trimmed standard output.
function(tool side expected_rc output_var)
  execute_process(COMMAND ${${side}_EMULATOR} "${${side}_TOOL}" ${ARGN}
                  WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(STRIP "${out}" out)
  if(NOT rc EQUAL expected_rc)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${failures}${side} ${command}: exit status ${rc}, expected ${expected_rc}\n${out}\n${err}")
  endif()
  set(${output_var} "${out}" PARENT_SCOPE)
endfunction()

function(expect what actual expected)
  if(NOT actual STREQUAL expected)
    set(failures "${failures}${what}:\n  got      '${actual}'\n  expected '${expected}'\n" PARENT_SCOPE)
  endif()
endfunction()

# Comments, blank lines, a key the module does not know and other sections,
# none of which any write may lose ("<semicolon>" stands for ";", the list
# separator of CMake).
set(kept_lines
    "<semicolon> Presets shared between machines"
    "[Other]"
    "Name=kept"
    "<semicolon> a comment inside a section"
    "[Voice]"
    "<semicolon> the chosen voice"
    "Extra=kept too"
    "[Last]"
    "Key=Value")
file(WRITE "${preset}"
     "; Presets shared between machines\n\n[Other]\nName=kept\n; a comment inside a section\n\n"
     "[Voice]\n; the chosen voice\nPitch=7\nExtra=kept too\n\n[Last]\nKey=Value\n")

set(lowering "Pitch=-50 Timbre=30 Adv=10 PitchOn=1 TimbreOn=0")
set(extremes "Pitch=100 Timbre=-100 Adv=0 PitchOn=0 TimbreOn=1")
set(raising "Pitch=60 Timbre=-40 Adv=40 PitchOn=0 TimbreOn=1")
set(file_defaults "Pitch=0 Timbre=0 Adv=25 PitchOn=1 TimbreOn=1")

# FIRST writes into an existing section (one key replaced in place, four added)
# and into a new one; SECOND reads both.
tool(FIRST 0 out write "${preset}" Voice -50 30 10 1 0)
tool(FIRST 0 out write "${preset}" Fresh 100 -100 0 0 1)
tool(SECOND 0 out read "${preset}" Voice)
expect("SECOND reads FIRST's Voice" "${out}" "${lowering}")
tool(SECOND 0 out read "${preset}" fresh)
expect("SECOND reads FIRST's Fresh, in another letter case" "${out}" "${extremes}")
tool(SECOND 0 out read "${preset}" Missing)
expect("SECOND reads a missing section" "${out}" "${file_defaults}")

# Structures: bytes 0x00 and 0xff, the checksum wrapping past 255.
set(bytes "00017f80ff10c3")
tool(FIRST 0 out write-struct "${preset}" Voice Shape ${bytes})
tool(SECOND 0 out read-struct "${preset}" Voice Shape 7)
expect("SECOND reads FIRST's structure" "${out}" "${bytes}")
tool(SECOND 2 out read-struct "${preset}" Voice Shape 6)
expect("SECOND reads FIRST's structure with the wrong size" "${out}" "none")

# And back: SECOND overwrites FIRST's values and structure, FIRST reads them.
tool(SECOND 0 out write "${preset}" Voice 60 -40 40 0 1)
set(bytes_back "ff00aa55")
tool(SECOND 0 out write-struct "${preset}" Voice Shape ${bytes_back})
tool(FIRST 0 out read "${preset}" Voice)
expect("FIRST reads SECOND's Voice" "${out}" "${raising}")
tool(FIRST 0 out read "${preset}" Fresh)
expect("FIRST reads its Fresh after SECOND's write" "${out}" "${extremes}")
tool(FIRST 0 out read-struct "${preset}" Voice Shape 4)
expect("FIRST reads SECOND's structure" "${out}" "${bytes_back}")

# Every kept line is still there, in its order.
file(READ "${preset}" text)
string(REPLACE "\r\n" "\n" text "${text}")
set(rest "\n${text}")
foreach(line IN LISTS kept_lines)
  string(REPLACE "<semicolon>" ";" line "${line}")
  string(FIND "${rest}" "\n${line}\n" at)
  if(at EQUAL -1)
    set(failures "${failures}line '${line}' lost or out of order in:\n${text}\n")
    break()
  endif()
  string(LENGTH "\n${line}" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${rest}" ${at} -1 rest)
endforeach()

# Section names that are not one INI line: SavePreset returns 0 in both
# builds (the tool exits with 1) and the file keeps every byte.
file(READ "${preset}" before_bad_names HEX)
foreach(bad "x]\n[keep" "a=b" "a[b" "Voice]")
  tool(FIRST 1 out write "${preset}" "${bad}" 1 2 3 0 0)
  tool(SECOND 1 out write "${preset}" "${bad}" 1 2 3 0 0)
endforeach()
file(READ "${preset}" after_bad_names HEX)
expect("the preset file after refused section names" "${after_bad_names}" "${before_bad_names}")

# Files written by Windows editors (fixtures/): both builds read the same five
# values, FIRST updates the section in place, SECOND reads the update. When
# FIRST is the native build (no emulator) the update must also keep the
# file's byte-order mark and line ends and add no second section. (The Windows
# functions under Wine rewrite the whole file with CRLF line ends.)
set(fixture_dir "${CMAKE_CURRENT_LIST_DIR}/fixtures")
# file|section|values read ("-": the empty name, the keys before the first section)
set(fixtures
    "utf8-mark-crlf.ini|Voice|Pitch=-30 Timbre=12 Adv=40 PitchOn=0 TimbreOn=1"
    "utf16le-mark.ini|Voice|Pitch=25 Timbre=-60 Adv=5 PitchOn=1 TimbreOn=1"
    "cr-only.ini|Voice|Pitch=-70 Timbre=70 Adv=90 PitchOn=1 TimbreOn=0"
    "integer-prefixes.ini|Voice|Pitch=30 Timbre=-10 Adv=5 PitchOn=0 TimbreOn=0"
    "wide-integers.ini|Voice|Pitch=1 Timbre=-50 Adv=0 PitchOn=-159383553 TimbreOn=0"
    "keys-before-sections.ini|Voice|Pitch=0 Timbre=0 Adv=33 PitchOn=1 TimbreOn=1"
    "keys-before-sections.ini|-|Pitch=11 Timbre=22 Adv=25 PitchOn=1 TimbreOn=1"
    "odd-lines.ini|Voice|Pitch=0 Timbre=-45 Adv=12 PitchOn=1 TimbreOn=1")

# hex_bytes(FILE OUT): the file's bytes as " xx xx ...".
function(hex_bytes file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" " \\1" hex "${hex}")
  set(${out} "${hex}" PARENT_SCOPE)
endfunction()

function(count_of hex pattern out)
  string(REGEX MATCHALL "${pattern}" found "${hex}")
  list(LENGTH found n)
  set(${out} ${n} PARENT_SCOPE)
endfunction()

foreach(entry IN LISTS fixtures)
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 name)
  list(GET parts 1 section)
  list(GET parts 2 values)
  set(copy "${WORK_DIR}/fixture-${name}")
  file(COPY_FILE "${fixture_dir}/${name}" "${copy}")
  tool(FIRST 0 out read "${copy}" "${section}")
  expect("FIRST reads ${name} [${section}]" "${out}" "${values}")
  tool(SECOND 0 out read "${copy}" "${section}")
  expect("SECOND reads ${name} [${section}]" "${out}" "${values}")

  hex_bytes("${copy}" before)
  tool(FIRST 0 out write "${copy}" "${section}" 60 -40 40 0 1)
  tool(SECOND 0 out read "${copy}" "${section}")
  expect("SECOND reads FIRST's update of ${name} [${section}]" "${out}" "${raising}")
  hex_bytes("${copy}" after)
  if(NOT FIRST_EMULATOR)
    string(SUBSTRING "${before}" 0 9 mark_before)
    string(SUBSTRING "${after}" 0 9 mark_after)
    expect("${name}: the first three bytes (a byte-order mark) after the update" "${mark_after}" "${mark_before}")
    set(z "")
    if(before MATCHES "^ ff fe")
      set(z " 00")  # UTF-16LE: every character is followed by a zero byte
    endif()
    count_of("${before}" " 5b${z} 56${z} 6f${z} 69${z} 63${z} 65${z} 5d${z}" headers_before)
    count_of("${after}" " 5b${z} 56${z} 6f${z} 69${z} 63${z} 65${z} 5d${z}" headers_after)
    expect("${name}: [Voice] headers after the update" "${headers_after}" "${headers_before}")
    count_of("${before}" " 0d${z} 0a${z}" crlf_before)
    count_of("${before}" " 0d${z}" cr_before)
    count_of("${before}" " 0a${z}" lf_before)
    count_of("${after}" " 0d${z} 0a${z}" crlf_after)
    count_of("${after}" " 0d${z}" cr_after)
    count_of("${after}" " 0a${z}" lf_after)
    # Only line ends of the file's own kind: CRLF, CR alone or LF alone.
    if(crlf_before EQUAL cr_before AND crlf_before EQUAL lf_before)
      expect("${name}: CR and LF only in pairs after the update" "${cr_after} ${lf_after}" "${crlf_after} ${crlf_after}")
    elseif(lf_before EQUAL 0)
      expect("${name}: no LF after the update" "${lf_after}" "0")
    elseif(cr_before EQUAL 0)
      expect("${name}: no CR after the update" "${cr_after}" "0")
    endif()
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
message("preset file after both builds:\n${text}")
