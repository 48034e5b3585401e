# Where an install puts things, and the same layout in the build tree.
#
# The package is named after the project (vireo_pager -> vireo-pager); its
# version is the project's. vireo-node finds the doors and the shared files
# from its own place (PREFIX/bin), through the relative paths below, so an
# install under any prefix and an unpacked package work where they lie. The
# build tree is laid out the same way (build/bin, build/libexec/..., build/
# share/...), so it needs no path of its own.
include(GNUInstallDirs)

string(REPLACE "_" "-" VIREO_PACKAGE "${PROJECT_NAME}")
set(VIREO_VERSION "${PROJECT_VERSION}")

# The doors are run by the BBS or by vireo-node, not typed at a shell: they go
# in a folder of their own under libexec, as Debian policy (FHS 3.0) has it for
# programs that other programs start, which keeps names as plain as pager1 out
# of everybody's PATH.
set(VIREO_INSTALL_DOORDIR "${CMAKE_INSTALL_LIBEXECDIR}/${VIREO_PACKAGE}")
set(VIREO_INSTALL_DATADIR "${CMAKE_INSTALL_DATADIR}/${VIREO_PACKAGE}")

function(vireo_relative_to_bindir out dir)
  file(RELATIVE_PATH rel "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${dir}")
  set(${out} "${rel}" PARENT_SCOPE)
endfunction()
vireo_relative_to_bindir(VIREO_DOORDIR_FROM_BIN "${VIREO_INSTALL_DOORDIR}")
vireo_relative_to_bindir(VIREO_DATADIR_FROM_BIN "${VIREO_INSTALL_DATADIR}")
