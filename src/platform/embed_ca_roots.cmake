# Writes the C++ source that holds the trusted root certificates (PEM text) for the HTTP client.
# Run as: cmake -DINPUT=<bundle.crt> -DOUTPUT=<file.cpp> -P embed_ca_roots.cmake
file(READ "${INPUT}" pem)
string(FIND "${pem}" ")pem\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "the certificate bundle cannot be embedded in a raw string literal")
endif()
string(FIND "${pem}" "-----BEGIN CERTIFICATE-----" first)
if(first EQUAL -1)
  message(FATAL_ERROR "no certificate in ${INPUT}")
endif()
# One literal per certificate (each well below the length every compiler supports), joined once at
# first use.
string(REPLACE "-----END CERTIFICATE-----\n" "-----END CERTIFICATE-----\n)pem\",\n      R\"pem(" pem "${pem}")
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${INPUT} at build time; do not edit.\n"
     "#include \"platform/ca_roots.hpp\"\n\n#include <string>\n\n"
     "namespace veldcrawl::platform {\n\n"
     "std::string_view embedded_ca_roots() {\n"
     "  static const std::string joined = [] {\n"
     "    static constexpr std::string_view kParts[] = {\n"
     "      R\"pem(${pem})pem\"};\n"
     "    std::string text;\n"
     "    for (const std::string_view part : kParts) text.append(part);\n"
     "    return text;\n"
     "  }();\n"
     "  return joined;\n"
     "}\n\n"
     "}  // namespace veldcrawl::platform\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
