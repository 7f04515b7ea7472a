# Writes the C++ source that holds the report font's two faces as base64 text, encoded once here at
# build time rather than on every report.
# Run as: cmake -DREGULAR=<regular.ttf> -DBOLD=<bold.ttf> -DOUTPUT=<file.cpp> -P embed_fonts.cmake
find_program(BASE64 base64 REQUIRED)
set(faces "")
foreach(face REGULAR BOLD)
  # Lines of 16,000 characters, each one literal (well below the length every compiler supports).
  execute_process(COMMAND ${BASE64} -w 16000 ${${face}} OUTPUT_VARIABLE text RESULT_VARIABLE failed)
  if(failed OR text STREQUAL "")
    message(FATAL_ERROR "cannot read the report font ${${face}}")
  endif()
  string(STRIP "${text}" text)
  string(REPLACE "\n" "\",\n      \"" text "${text}")
  string(APPEND faces "std::string_view report_font_${face}_base64() {\n"
         "  static const std::string joined = [] {\n"
         "    static const std::string_view kParts[] = {\n"
         "      \"${text}\"};\n"
         "    std::string text;\n"
         "    for (const std::string_view part : kParts) text.append(part);\n"
         "    return text;\n"
         "  }();\n"
         "  return joined;\n"
         "}\n\n")
endforeach()
string(REPLACE "report_font_REGULAR" "report_font_regular" faces "${faces}")
string(REPLACE "report_font_BOLD" "report_font_bold" faces "${faces}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${REGULAR} and ${BOLD} at build time; do not edit.\n"
     "#include \"commands/reports/report_fonts.hpp\"\n\n#include <string>\n\n"
     "namespace veldcrawl::commands::reports {\n\n"
     "${faces}"
     "}  // namespace veldcrawl::commands::reports\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
