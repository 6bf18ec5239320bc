# Writes OUTPUT: a C++ source whose function FUNCTION (in NAMESPACE, declared
# in HEADER) returns the text of INPUT, so that a file the program serves is
# part of the program.
file(READ "${INPUT}" content)
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}: do not edit.\n"
  "#include \"${HEADER}\"\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "std::string_view ${FUNCTION}()\n{\n"
  "    static constexpr char text[] = R\"embedded(${content})embedded\";\n"
  "    return {text, sizeof text - 1};\n}\n\n"
  "} // namespace ${NAMESPACE}\n")
