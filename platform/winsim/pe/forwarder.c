/* A forwarder DLL has no code of its own: its .def sends every export on to winsim.dll. */
typedef int winsim_forwarder_has_no_code;
