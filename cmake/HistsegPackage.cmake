# The Debian package of what the build installs: `cpack -G DEB` in the build tree
# makes histseg_<version>_<arch>.deb with the programs, the library, its headers and
# CMake package, the manual pages and the sample (share/histseg/blood_cells.txt).
#
# The Python module stays out: it is installed by pip from the wheel, for the
# interpreter the user picks, so only the default component is packed.
set(CPACK_PACKAGE_NAME histseg)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "segmentation of gray-level images by their histograms, and its tools")
set(CPACK_PACKAGE_DESCRIPTION
    "histseg cuts the gray scale of an image into flat stretches and Gaussian peaks and\n\
levels every pixel to its class. The package holds the console program histseg,\n\
histseg-report (an HTML report of a run), histseg-batch (many image files of any\n\
format at once), the static library libhistseg.a with its headers and CMake package,\n\
and the manual pages.")
set(CPACK_PACKAGE_CONTACT "histseg developers <histseg@example.org>")
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};histseg;Unspecified;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_FILE_NAME "histseg_${PROJECT_VERSION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The shared libraries the programs are linked with, as dpkg-shlibdeps names their
# packages (libvips42, libopencv-imgproc406, libpng16-16, ...).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
