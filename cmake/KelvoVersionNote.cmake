# kelvo_version_note(<target> [DESCRIPTION <text>])
# Gives a program or module of the suite its version note: an ELF note (section
# .note.kelvo.version, owner "KELVO", type 1) whose descriptor is the suite's version tree,
# the fixed version information and one string table, as ModuleCensus and the banners read
# it. The description defaults to the target's name; calling it again for the same target
# only changes the description. The note is written as assembler data in a generated C
# source, so that no instrumentation (sanitizers, fuzzer coverage) ever pads or moves it.

set(KELVO_COMPANY_NAME "VORQUEN")
set(KELVO_PRODUCT_NAME "Kelvo Communications Suite")

# The UTF-16 words of a UTF-8 text (characters of the basic plane), NUL included, as one
# ".short" line; `count` gets the number of words.
function(_kelvo_note_utf16 text out count)
  string(HEX "${text}" hex)
  string(LENGTH "${hex}" n)
  set(words "")
  set(i 0)
  set(pending 0)
  set(code 0)
  while(i LESS n)
    string(SUBSTRING "${hex}" ${i} 2 byte)
    math(EXPR b "0x${byte}")
    math(EXPR i "${i} + 2")
    if(pending GREATER 0)
      math(EXPR code "(${code} << 6) | (${b} & 63)")
      math(EXPR pending "${pending} - 1")
    elseif(b LESS 128)
      set(code ${b})
    elseif(b GREATER_EQUAL 224 AND b LESS 240)
      math(EXPR code "${b} & 15")
      set(pending 2)
    elseif(b GREATER_EQUAL 192 AND b LESS 224)
      math(EXPR code "${b} & 31")
      set(pending 1)
    else()
      message(FATAL_ERROR "kelvo_version_note: '${text}' holds a character the version note cannot carry")
    endif()
    if(pending EQUAL 0)
      math(EXPR word "${code}" OUTPUT_FORMAT HEXADECIMAL)
      list(APPEND words ${word})
    endif()
  endwhile()
  list(APPEND words 0)
  list(LENGTH words length)
  string(REPLACE ";" "," words "${words}")
  set(${out} ".short ${words}" PARENT_SCOPE)
  set(${count} ${length} PARENT_SCOPE)
endfunction()

# Appends to `lines` one node of the tree: its length from labels, its key, its value
# (given as assembler lines) and the children's lines that follow it.
function(_kelvo_note_node lines label key value_length type value children)
  _kelvo_note_utf16("${key}" key_words key_count)
  set(text "${${lines}}")
  string(APPEND text
    ".balign 4\n.L${label}:\n.short .L${label}_end-.L${label},${value_length},${type}\n${key_words}\n")
  if(NOT "${value}" STREQUAL "")
    string(APPEND text ".balign 4\n${value}")
  endif()
  string(APPEND text "${children}.L${label}_end:\n")
  set(${lines} "${text}" PARENT_SCOPE)
endfunction()

function(kelvo_version_note target)
  cmake_parse_arguments(V "" "DESCRIPTION" "" ${ARGN})
  if(NOT DEFINED V_DESCRIPTION)
    set(V_DESCRIPTION ${target})
  endif()
  set(major ${PROJECT_VERSION_MAJOR})
  set(minor ${PROJECT_VERSION_MINOR})
  set(build ${PROJECT_VERSION_PATCH})
  set(revision ${PROJECT_VERSION_TWEAK})
  foreach(part major minor build revision)
    if("${${part}}" STREQUAL "")
      set(${part} 0)
    endif()
  endforeach()
  set(version "${major}.${minor}.${build}.${revision}")
  get_target_property(kind ${target} TYPE)
  # The fixed information's file type: an application, or a library.
  if(kind STREQUAL "EXECUTABLE")
    set(file_type 1)
  else()
    set(file_type 2)
  endif()
  math(EXPR version_ms "(${major} << 16) | ${minor}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR version_ls "(${build} << 16) | ${revision}" OUTPUT_FORMAT HEXADECIMAL)
  # Signature, structure version, file and product versions, flags mask and flags, system
  # (unknown), file type and subtype, date.
  set(fixed ".long 0xFEEF04BD,0x00010000,${version_ms},${version_ls},${version_ms},${version_ls},0x3F,0,0,${file_type},0,0,0\n")

  set(strings "")
  set(i 0)
  foreach(pair
      "CompanyName=${KELVO_COMPANY_NAME}"
      "ProductName=${KELVO_PRODUCT_NAME}"
      "FileDescription=${V_DESCRIPTION}"
      "FileVersion=${version}"
      "ProductVersion=${version}"
      "InternalName=${target}"
      "LegalCopyright=Copyright © ${KELVO_COMPANY_NAME}")
    string(FIND "${pair}" "=" at)
    string(SUBSTRING "${pair}" 0 ${at} key)
    math(EXPR at "${at} + 1")
    string(SUBSTRING "${pair}" ${at} -1 value)
    _kelvo_note_utf16("${value}" value_words value_count)
    _kelvo_note_node(strings "kv_s${i}" "${key}" ${value_count} 1 "${value_words}\n" "")
    math(EXPR i "${i} + 1")
  endforeach()
  set(table "")
  _kelvo_note_node(table kv_table "040904B0" 0 1 "" "${strings}")
  set(string_info "")
  _kelvo_note_node(string_info kv_strings "StringFileInfo" 0 1 "" "${table}")
  set(translation "")
  _kelvo_note_node(translation kv_translation "Translation" 4 0 ".short 0x0409,0x04B0\n" "")
  set(var_info "")
  _kelvo_note_node(var_info kv_vars "VarFileInfo" 0 1 "" "${translation}")
  set(tree "")
  _kelvo_note_node(tree kv_root "VS_VERSION_INFO" 52 0 "${fixed}" "${string_info}${var_info}")

  # The tree is little-endian as every target of the suite is; the note's own header is in
  # the target's byte order, as ELF wants.
  set(asm ".pushsection .note.kelvo.version,\"a\",%note\n.balign 4\n.long 6,.Lkv_desc_end-.Lkv_desc,1\n.asciz \"KELVO\"\n.balign 4\n.Lkv_desc:\n${tree}.Lkv_desc_end:\n.balign 4\n.popsection\n")
  string(REPLACE "\"" "\\\"" asm "${asm}")
  string(REPLACE "\n" "\\n\"\n    \"" asm "${asm}")
  set(source "// Generated by kelvo_version_note(): the version note of ${target}.\n__asm__(\n    \"${asm}\");\n")

  get_target_property(note_source ${target} KELVO_VERSION_NOTE_SOURCE)
  if(NOT note_source)
    set(note_source ${CMAKE_CURRENT_BINARY_DIR}/${target}.version_note.c)
    set_target_properties(${target} PROPERTIES KELVO_VERSION_NOTE_SOURCE ${note_source})
    target_sources(${target} PRIVATE ${note_source})
  endif()
  # Written only when it changes, so a new configure run rebuilds nothing.
  file(CONFIGURE OUTPUT ${note_source} CONTENT "${source}" @ONLY)
endfunction()
