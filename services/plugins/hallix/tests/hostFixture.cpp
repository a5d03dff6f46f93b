/*
 * hostFixture.cpp --
 *
 *    The test stand-in for the service daemon.
 */

#include "hostFixture.h"

typedef struct TestServiceObject {
   GObject parent;
   gpointer pool;
} TestServiceObject;

typedef struct TestServiceObjectClass {
   GObjectClass parent;
} TestServiceObjectClass;

G_DEFINE_TYPE(TestServiceObject, test_service_object, G_TYPE_OBJECT)

enum { PROP_0, PROP_POOL };

static void
test_service_object_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
   TestServiceObject *self = (TestServiceObject *)object;
   if (id == PROP_POOL) {
      g_value_set_pointer(value, self->pool);
   } else {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

static void
test_service_object_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
   TestServiceObject *self = (TestServiceObject *)object;
   if (id == PROP_POOL) {
      self->pool = g_value_get_pointer(value);
   } else {
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
   }
}

static void
test_service_object_class_init(TestServiceObjectClass *klass)
{
   GObjectClass *objectClass = G_OBJECT_CLASS(klass);
   objectClass->get_property = test_service_object_get_property;
   objectClass->set_property = test_service_object_set_property;
   g_object_class_install_property(objectClass, PROP_POOL,
                                   g_param_spec_pointer(TOOLS_CORE_PROP_TPOOL, "thread pool", "HostThreadPool",
                                                        (GParamFlags)G_PARAM_READWRITE));
   GType ptr = G_TYPE_POINTER;
   g_signal_new(TOOLS_CORE_SIG_CAPABILITIES, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                NULL, G_TYPE_POINTER, 2, ptr, G_TYPE_BOOLEAN);
   g_signal_new(TOOLS_CORE_SIG_CONF_RELOAD, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                NULL, G_TYPE_NONE, 1, ptr);
   g_signal_new(TOOLS_CORE_SIG_SHUTDOWN, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL, NULL,
                G_TYPE_NONE, 1, ptr);
   g_signal_new(TOOLS_CORE_SIG_SET_OPTION, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL, NULL,
                NULL, G_TYPE_BOOLEAN, 3, ptr, G_TYPE_STRING, G_TYPE_STRING);
   g_signal_new(TOOLS_CORE_SIG_SERVICE_CONTROL, G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, NULL,
                NULL, NULL, G_TYPE_UINT, 5, ptr, ptr, G_TYPE_UINT, G_TYPE_UINT, ptr);
}

static void
test_service_object_init(TestServiceObject *self)
{
   self->pool = NULL;
}

GObject *
TestServiceObjectNew(HostThreadPool *pool)
{
   return G_OBJECT(g_object_new(test_service_object_get_type(), TOOLS_CORE_PROP_TPOOL, pool, NULL));
}

static gboolean
TestHypervisorPeer(gpointer peerData, const char *data, size_t length, char **reply)
{
   TestHypervisor *hv = static_cast<TestHypervisor *>(peerData);
   hv->messages.push_back(RecordedRpc{ std::string(data, length) });
   if (hv->answer == TestHypervisor::FAIL) {
      *reply = hv->replyNull ? NULL : g_strdup(hv->replyText.c_str());
      return FALSE;
   }
   *reply = hv->replyNull ? NULL : g_strdup(hv->replyText.c_str());
   return TRUE;
}

TestHost::TestHost(const char *configText, HostThreadPool *pool)
{
   config = g_key_file_new();
   SetConfig(configText);
   ctx.containerName = KVTOOLS_DAEMON_NAME;
   ctx.inVirtualMachine = 1;
   ctx.rpcChannel = RpcChannel_Create(TestHypervisorPeer, &hypervisor);
   ctx.config = config;
   ctx.serviceObject = TestServiceObjectNew(pool);
}

TestHost::~TestHost()
{
   g_object_unref(ctx.serviceObject);
   RpcChannel_Destroy(ctx.rpcChannel);
   g_key_file_free(config);
}

void
TestHost::SetConfig(const char *configText)
{
   g_key_file_free(config);
   config = g_key_file_new();
   g_key_file_load_from_data(config, configText, (gsize)-1, G_KEY_FILE_NONE, NULL);
   ctx.config = config;
}

void
TestHostConnect(TestHost *host, PluginData *data)
{
   for (guint i = 0; i < data->registrations->len; i++) {
      HostRegistration *reg = &g_array_index(data->registrations, HostRegistration, i);
      for (guint j = 0; j < reg->data->len; j++) {
         SignalRegistration *sig = &g_array_index(reg->data, SignalRegistration, j);
         g_signal_connect(host->ctx.serviceObject, sig->signalName, sig->handler, sig->handlerData);
      }
   }
}

void
TestFreeRegistrations(PluginData *data)
{
   if (data == NULL || data->registrations == NULL) {
      return;
   }
   for (guint i = 0; i < data->registrations->len; i++) {
      g_array_free(g_array_index(data->registrations, HostRegistration, i).data, TRUE);
   }
   g_array_free(data->registrations, TRUE);
   data->registrations = NULL;
}
