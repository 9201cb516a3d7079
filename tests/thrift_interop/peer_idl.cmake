# Makes the peer's copy of an IDL file: the same definitions under another
# C++ namespace (NS; by default thriftpeer for the executor protocol and
# thriftpeer_fw/_mgr/_ctl for the framework families), so the peer's generated
# types can live beside ours. Field names never travel, so the copy renames
# the ones the peer's generator cannot take: a field named like its own type
# or its record (no C++ member can be declared so) and a field named by one
# of its reserved words.
file(READ ${IN} content)
if(NS)
  string(REGEX REPLACE "namespace cpp [A-Za-z0-9_.]+" "namespace cpp ${NS}" content "${content}")
else()
  string(REPLACE "namespace cpp monitor" "namespace cpp thriftpeer" content "${content}")
  string(REPLACE "namespace cpp framework" "namespace cpp thriftpeer_fw" content "${content}")
  string(REPLACE "namespace cpp manager" "namespace cpp thriftpeer_mgr" content "${content}")
  string(REPLACE "namespace cpp controller" "namespace cpp thriftpeer_ctl" content "${content}")
endif()
string(REGEX MATCHALL "(struct|enum) [A-Za-z0-9_]+" types "${content}")
foreach(s IN LISTS types)
  string(REGEX REPLACE "^(struct|enum) " "" name "${s}")
  string(REGEX REPLACE "([0-9]+: (optional |required )?)${name} ${name}([ \n(])" "\\1${name} ${name}_\\3" content "${content}")
endforeach()
# The framework records: a member named like its type or its record (only in
# those files: elsewhere a field named Status must stay as it is).
if(IN MATCHES "/idl/mgr/")
  foreach(name Product Status Details DebugInfo)
    string(REGEX REPLACE "([ ]${name}) ${name}([ \n(])" "\\1 ${name}_\\2" content "${content}")
  endforeach()
  string(REPLACE "string Status\n" "string Status_\n" content "${content}")
endif()
string(REGEX REPLACE "([0-9]+: (optional |required )?[A-Za-z0-9_<>]+ )end([ \n(])" "\\1end_\\3" content "${content}")
file(WRITE ${OUT} "${content}")
