# Makes the peer's copy of an IDL file: the same definitions under another
# C++ namespace, so the peer's generated types can live beside ours. A field
# named like its own type is renamed (field names never travel), since the
# peer's C++ generator cannot declare such a member.
file(READ ${IN} content)
string(REPLACE "namespace cpp monitor" "namespace cpp thriftpeer" content "${content}")
string(REPLACE "optional HijackReq HijackReq" "optional HijackReq HijackReq_" content "${content}")
# The framework records: a member named like its type or its record (only in
# those files: elsewhere "XStatus Status" must stay as it is).
if(IN MATCHES "/idl/mgr/")
string(REPLACE "namespace cpp framework" "namespace cpp thriftpeer_fw" content "${content}")
string(REPLACE "namespace cpp manager" "namespace cpp thriftpeer_mgr" content "${content}")
string(REPLACE "namespace cpp controller" "namespace cpp thriftpeer_ctl" content "${content}")
foreach(name Product Status Details DebugInfo)
  string(REPLACE "${name} ${name}" "${name} ${name}_" content "${content}")
endforeach()
string(REPLACE "string Status\n" "string Status_\n" content "${content}")
endif()
file(WRITE ${OUT} "${content}")
