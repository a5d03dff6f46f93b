/*
 * serviceObject.cpp --
 *
 *    Two types: with and without the thread-pool property, because a plug-in must cope with a
 *    daemon that offers no pool, and g_object_get of a property the class lacks is how it
 *    finds out.
 */

#include "serviceObject.h"

namespace {

// Both registered types share this instance layout. parent must stay the first member, since the
// casts between GObject * and HostService * rely on the two having the same address. GObject
// zero-fills new instances, so pool is NULL until the property is set, and stays so in the type
// without the property.
struct HostService {
   GObject parent;
   gpointer pool;
};

struct HostServiceClass {
   GObjectClass parent;
};

// GObject reserves property id 0, so the real ids start at 1.
enum { PROP_0, PROP_POOL };

/* The signals and their argument types, after the emitter and before the handler data. */
void InstallSignals(GType type)
{
   const GType ptr = G_TYPE_POINTER;
   // The NULL accumulator means that a later handler's result replaces an earlier one's, and class
   // offset 0 means there is no default handler in the class. The count covers the listed types
   // alone, so a handler here takes four parameters: emitter, context, the boolean and its own
   // data.
   g_signal_new(TOOLS_CORE_SIG_CAPABILITIES, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_POINTER, 2,
                ptr, G_TYPE_BOOLEAN);
   g_signal_new(TOOLS_CORE_SIG_CONF_RELOAD, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 1, ptr);
   g_signal_new(TOOLS_CORE_SIG_SHUTDOWN, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_NONE, 1, ptr);
   g_signal_new(TOOLS_CORE_SIG_SET_OPTION, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_BOOLEAN, 3, ptr,
                G_TYPE_STRING, G_TYPE_STRING);
   /* context, service status handle, control code, event type, event data */
   g_signal_new(TOOLS_CORE_SIG_SERVICE_CONTROL, type, G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL, G_TYPE_UINT, 5,
                ptr, ptr, G_TYPE_UINT, G_TYPE_UINT, ptr);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   if (id == PROP_POOL) {
      g_value_set_pointer(value, ((HostService *)object)->pool);
   } else {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   if (id == PROP_POOL) {
      ((HostService *)object)->pool = g_value_get_pointer(value);
   } else {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

void ClassInitWithPool(gpointer klass, gpointer)
{
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   // The accessors have to be in place before the property is installed, because GObject rejects a
   // readable or writable property whose class lacks the matching function.
   objectClass->get_property = GetProperty;
   objectClass->set_property = SetProperty;
   g_object_class_install_property(objectClass, PROP_POOL,
                                   g_param_spec_pointer(TOOLS_CORE_PROP_TPOOL, "thread pool", "HostThreadPool",
                                                        (GParamFlags)G_PARAM_READWRITE));
   InstallSignals(G_TYPE_FROM_CLASS(klass));
}

// Without the property, g_object_get logs a warning and leaves the caller's variable as it was, so
// a caller has to set that variable to NULL beforehand to tell the difference.
void ClassInitWithoutPool(gpointer klass, gpointer)
{
   InstallSignals(G_TYPE_FROM_CLASS(klass));
}

GType ServiceType(bool withPool)
{
   // One slot per type, 1 with the pool and 0 without. A slot stays zero until its type is
   // registered; g_once_init_enter lets one thread in and makes others wait for g_once_init_leave,
   // so neither name is registered twice.
   static gsize types[2];
   gsize *slot = &types[withPool ? 1 : 0];
   if (g_once_init_enter(slot)) {
      GTypeInfo info = {};
      info.class_size = sizeof(HostServiceClass);
      info.class_init = withPool ? ClassInitWithPool : ClassInitWithoutPool;
      info.instance_size = sizeof(HostService);
      GType type = g_type_register_static(G_TYPE_OBJECT, withPool ? "HostServiceObject" : "HostServiceObjectNoPool",
                                          &info, (GTypeFlags)0);
      g_once_init_leave(slot, type);
   }
   return (GType)*slot;
}

} // namespace

GObject *HostServiceObjectNew(gboolean withPoolProperty, HostThreadPool *pool)
{
   if (!withPoolProperty) {
      return G_OBJECT(g_object_new(ServiceType(false), NULL));
   }
   // The pool passes through SetProperty during construction. A NULL pool still gives an object
   // that has the property, which a plug-in sees differently from an object without it. The caller
   // owns the new reference.
   return G_OBJECT(g_object_new(ServiceType(true), TOOLS_CORE_PROP_TPOOL, pool, NULL));
}

gboolean HostServiceHasSignal(GObject *service, const char *signalName)
{
   return signalName != NULL && g_signal_lookup(signalName, G_OBJECT_TYPE(service)) != 0;
}

// Walks the registrations and, inside each signal list, its signals. An unusable entry adds a
// problem and the walk goes on: a list of three signals whose second is unknown gives two handler
// ids, two names and one problem. data itself must not be NULL here.
void HostConnectRegistrations(GObject *service, PluginData *data, HostConnection *connection)
{
   GArray *registrations = data->registrations;
   if (registrations == NULL) {
      connection->problems.push_back("no registrations");
      return;
   }
   for (guint i = 0; i < registrations->len; i++) {
      HostRegistration *reg = &g_array_index(registrations, HostRegistration, i);
      // A signal registration whose list is NULL also ends here, so the reported type can be the
      // signal type itself.
      if (reg->type != REGISTRATION_SIGNALS || reg->data == NULL) {
         char *text = g_strdup_printf("registration %u of type %d ignored", i, reg->type);
         connection->problems.push_back(text);
         g_free(text);
         continue;
      }
      for (guint j = 0; j < reg->data->len; j++) {
         SignalRegistration *sig = &g_array_index(reg->data, SignalRegistration, j);
         // Checked before connecting, because g_signal_connect on an unknown name returns 0, and
         // that would go into handlerIds as if it were a connection.
         if (!HostServiceHasSignal(service, sig->signalName) || sig->handler == NULL) {
            char *text = g_strdup_printf("signal '%s' unknown or without handler",
                                         sig->signalName != NULL ? sig->signalName : "(null)");
            connection->problems.push_back(text);
            g_free(text);
            continue;
         }
         connection->handlerIds.push_back(g_signal_connect(service, sig->signalName, sig->handler, sig->handlerData));
         // Pushed together with the id, so the same index in both vectors means the same
         // connection. The name is copied into a std::string and outlives the registration arrays.
         connection->signals.push_back(sig->signalName);
      }
   }
}

void HostFreeRegistrations(PluginData *data)
{
   if (data == NULL || data->registrations == NULL) {
      return;
   }
   for (guint i = 0; i < data->registrations->len; i++) {
      /* Every list is the host's, also of a type it does not use. */
      HostRegistration *reg = &g_array_index(data->registrations, HostRegistration, i);
      // The inner arrays go first, since reg points into the outer one. Just the array storage is
      // freed, not what handlerData points to.
      if (reg->data != NULL) {
         g_array_free(reg->data, TRUE);
      }
   }
   g_array_free(data->registrations, TRUE);
   // Makes a second call return at the top instead of freeing the arrays again.
   data->registrations = NULL;
}

GArray *HostEmitCapabilities(HostContext *ctx, gboolean set)
{
   gpointer caps = NULL;
   g_signal_emit_by_name(ctx->serviceObject, TOOLS_CORE_SIG_CAPABILITIES, ctx, set, &caps);
   return static_cast<GArray *>(caps);
}

void HostEmitConfReload(HostContext *ctx)
{
   g_signal_emit_by_name(ctx->serviceObject, TOOLS_CORE_SIG_CONF_RELOAD, ctx);
}

void HostEmitShutdown(HostContext *ctx)
{
   g_signal_emit_by_name(ctx->serviceObject, TOOLS_CORE_SIG_SHUTDOWN, ctx);
}

gboolean HostEmitSetOption(HostContext *ctx, const char *option, const char *value)
{
   gboolean handled = FALSE;
   g_signal_emit_by_name(ctx->serviceObject, TOOLS_CORE_SIG_SET_OPTION, ctx, option, value, &handled);
   return handled;
}

guint HostEmitServiceControl(HostContext *ctx, guint controlCode, guint eventType)
{
   guint result = 0;
   // The arguments are variadic and must match the registered types in number and size. A bare
   // NULL may be passed as an int, hence the casts for the status handle and the event data.
   g_signal_emit_by_name(ctx->serviceObject, TOOLS_CORE_SIG_SERVICE_CONTROL, ctx, (gpointer)NULL, controlCode,
                         eventType, (gpointer)NULL, &result);
   return result;
}
