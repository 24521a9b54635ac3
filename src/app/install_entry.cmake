# Runs at install time, after the program is in place: CMAKE_INSTALL_PREFIX is this install's
# prefix, and DESTDIR (when set) the staging folder that everything goes under.
foreach(dir bin_dir app_dir data_dir)
  if(NOT IS_ABSOLUTE "${nimbrel_${dir}}")
    set(nimbrel_${dir} "${CMAKE_INSTALL_PREFIX}/${nimbrel_${dir}}")
  endif()
endforeach()
set(stage "$ENV{DESTDIR}")

# A relative link keeps working when the staged tree moves to its place.
file(MAKE_DIRECTORY "${stage}${nimbrel_bin_dir}")
file(RELATIVE_PATH link_target "${nimbrel_bin_dir}" "${nimbrel_app_dir}/nimbrel")
file(REMOVE "${stage}${nimbrel_bin_dir}/nimbrel")
file(CREATE_LINK "${link_target}" "${stage}${nimbrel_bin_dir}/nimbrel" SYMBOLIC)
message(STATUS "Installing: ${stage}${nimbrel_bin_dir}/nimbrel -> ${link_target}")

# Exec names the link; a path with spaces or quotes is quoted as the entry format asks.
set(exec "${nimbrel_bin_dir}/nimbrel")
if(exec MATCHES "[ \t\"'\\\\`$]")
  string(REPLACE "\\" "\\\\\\\\" exec "${exec}")
  foreach(c "\"" "`" "$")
    string(REPLACE "${c}" "\\\\${c}" exec "${exec}")
  endforeach()
  set(exec "\"${exec}\"")
endif()
set(NIMBREL_EXEC "${exec}")
set(entry "${stage}${nimbrel_data_dir}/applications/com.qorin.toolbox.desktop")
configure_file("${nimbrel_desktop_in}" "${entry}" @ONLY)
message(STATUS "Installing: ${entry}")
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${stage}${nimbrel_bin_dir}/nimbrel" "${entry}")
