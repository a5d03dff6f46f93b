/*
 * jsonGlib.c --
 *
 *    The json-glib calls this project makes, for the Windows build: the node, object and array
 *    tree, the parser, the builder and the generator, written against json-glib 1.6's own
 *    headers so that code built for it links here unchanged. It answers as json-glib 1.6 does:
 *    members in the order they came, a node copy sharing its object or array, the generator's
 *    layout (two spaces, " : " when pretty), "<data>:LINE:COLUMN: Parse error: ..." errors.
 */

#include <json-glib/json-glib.h>

#include <errno.h>
#include <string.h>

/* --- values and nodes ------------------------------------------------------------------------ */

typedef enum { VALUE_INT, VALUE_DOUBLE, VALUE_BOOLEAN, VALUE_STRING } ValueKind;

/* Which fields count depends on `type`: `data` for an object or array node, and `kind` with
   `number`, `real` or `text` for a value node. An object or array node may hold NULL, and a value
   node has `hasValue` FALSE until an init or set call gives it a value. */
struct _JsonNode {
   JsonNodeType type;
   gint refCount;
   union {
      JsonObject *object;
      JsonArray *array;
   } data;
   gboolean hasValue;
   ValueKind kind;
   /* Holds integers and also booleans, the latter as 0 or 1. */
   gint64 number;
   gdouble real;
   gchar *text;
};

/* The table finds a node by name and the queue keeps the order, so both must hold the same names,
   each once. The queue borrows its strings from the table: an entry that left the table alone
   would leave a freed name in the queue. */
struct _JsonObject {
   gint refCount;
   GHashTable *members;    /* name (owned) -> node (owned) */
   GQueue ordered;         /* the names, as they came; the hash table's keys */
};

struct _JsonArray {
   gint refCount;
   GPtrArray *elements;    /* nodes, owned */
};

/* Releases what the node holds but leaves `type`, `number` and `real` as they were. The old `type`
   tells which kind of reference to drop, so a caller changes the type after this call, not before. */
static void NodeClear(JsonNode *node)
{
   if (node->type == JSON_NODE_OBJECT && node->data.object != NULL) {
      json_object_unref(node->data.object);
   } else if (node->type == JSON_NODE_ARRAY && node->data.array != NULL) {
      json_array_unref(node->data.array);
   }
   /* The pointers are reset because the node may live on with new content; a later clearing then
      finds nothing to release a second time. */
   node->data.object = NULL;
   node->data.array = NULL;
   g_free(node->text);
   node->text = NULL;
   node->hasValue = FALSE;
}

/* The memory is zero-filled, so the first json_node_init on the node finds no object, array or
   text to release. The caller holds the one reference. */
JsonNode *json_node_alloc(void)
{
   JsonNode *node = g_new0(JsonNode, 1);
   node->refCount = 1;
   node->type = JSON_NODE_NULL;
   return node;
}

/* Reuses the node in place: its old content is released but its reference count stays, so whoever
   else holds the node sees the new kind too. */
JsonNode *json_node_init(JsonNode *node, JsonNodeType type)
{
   g_return_val_if_fail(node != NULL, NULL);
   NodeClear(node);
   node->type = type;
   return node;
}

/* A JSON_NODE_VALUE node made here has no value yet: the getters answer 0, FALSE or NULL for it,
   and the generator writes null. */
JsonNode *json_node_new(JsonNodeType type)
{
   return json_node_init(json_node_alloc(), type);
}

/* The node takes a reference of its own and the caller keeps theirs. Code that makes an object
   just for a node therefore drops its own reference afterwards, or uses json_node_take_object. */
JsonNode *json_node_init_object(JsonNode *node, JsonObject *object)
{
   json_node_init(node, JSON_NODE_OBJECT);
   node->data.object = object != NULL ? json_object_ref(object) : NULL;
   return node;
}

JsonNode *json_node_init_array(JsonNode *node, JsonArray *array)
{
   json_node_init(node, JSON_NODE_ARRAY);
   node->data.array = array != NULL ? json_array_ref(array) : NULL;
   return node;
}

/* Common first step of the typed init functions. It returns the node so that the caller can store
   the value in the same expression. The fields of other kinds are not reset, so a reader must look
   at `kind` before choosing `number` or `real`. */
static JsonNode *InitValue(JsonNode *node, ValueKind kind)
{
   json_node_init(node, JSON_NODE_VALUE);
   node->hasValue = TRUE;
   node->kind = kind;
   return node;
}

JsonNode *json_node_init_int(JsonNode *node, gint64 value)
{
   InitValue(node, VALUE_INT)->number = value;
   return node;
}

JsonNode *json_node_init_double(JsonNode *node, gdouble value)
{
   InitValue(node, VALUE_DOUBLE)->real = value;
   return node;
}

JsonNode *json_node_init_boolean(JsonNode *node, gboolean value)
{
   /* Any non-zero input is stored as 1, so json_node_equal can compare two booleans by their
      numbers: 5 and 1 both count as TRUE. */
   InitValue(node, VALUE_BOOLEAN)->number = value != FALSE;
   return node;
}

/* The text is copied. A NULL value still gives a string node, with NULL as its text, which the
   generator writes as an empty string and not as null. */
JsonNode *json_node_init_string(JsonNode *node, const char *value)
{
   InitValue(node, VALUE_STRING)->text = g_strdup(value);
   return node;
}

JsonNode *json_node_init_null(JsonNode *node)
{
   return json_node_init(node, JSON_NODE_NULL);
}

JsonNode *json_node_ref(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, NULL);
   g_atomic_int_inc(&node->refCount);
   return node;
}

/* When the last reference goes, the content is released before the node itself. Dropping the last
   reference to an object or array there runs on into its own nodes, so a whole tree goes with its
   root unless parts of it are held elsewhere. */
void json_node_unref(JsonNode *node)
{
   g_return_if_fail(node != NULL);
   if (g_atomic_int_dec_and_test(&node->refCount)) {
      NodeClear(node);
      g_free(node);
   }
}

/* Drops one reference like json_node_unref but takes NULL quietly. Despite the name, the node
   lives on while others hold references. */
void json_node_free(JsonNode *node)
{
   if (node != NULL) {
      json_node_unref(node);
   }
}

/* A new node of the same kind; an object or array is shared, a value copied. */
JsonNode *json_node_copy(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, NULL);
   JsonNode *copy = json_node_alloc();
   /* A null node needs no more than this; the branches below add the content of the other kinds. */
   copy->type = node->type;
   if (node->type == JSON_NODE_OBJECT) {
      /* The copy gets another reference to the same object, so a member set through either node
         shows in both. */
      json_node_init_object(copy, node->data.object);
   } else if (node->type == JSON_NODE_ARRAY) {
      json_node_init_array(copy, node->data.array);
   } else if (node->type == JSON_NODE_VALUE) {
      copy->hasValue = node->hasValue;
      copy->kind = node->kind;
      copy->number = node->number;
      copy->real = node->real;
      copy->text = g_strdup(node->text);
   }
   return copy;
}

JsonNodeType json_node_get_node_type(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, JSON_NODE_NULL);
   return node->type;
}

gboolean json_node_is_null(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, TRUE);
   return node->type == JSON_NODE_NULL;
}

/* Gives G_TYPE_INVALID for a null, object or array node and for a value node without a value, so
   callers can tell those from a real value without checking the node type first. */
GType json_node_get_value_type(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, G_TYPE_INVALID);
   if (node->type != JSON_NODE_VALUE || !node->hasValue) {
      return G_TYPE_INVALID;
   }
   switch (node->kind) {
   case VALUE_INT: return G_TYPE_INT64;
   case VALUE_DOUBLE: return G_TYPE_DOUBLE;
   case VALUE_BOOLEAN: return G_TYPE_BOOLEAN;
   case VALUE_STRING: return G_TYPE_STRING;
   }
   return G_TYPE_INVALID;
}

const gchar *json_node_type_name(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, "(null)");
   switch (node->type) {
   case JSON_NODE_OBJECT: return "JsonObject";
   case JSON_NODE_ARRAY: return "JsonArray";
   case JSON_NODE_NULL: return "NULL";
   case JSON_NODE_VALUE:
      /* The name comes from GLib's type system, so an integer node gives "gint64" and a string
         node "gchararray". */
      return node->hasValue ? g_type_name(json_node_get_value_type(node)) : "NULL";
   }
   return "unknown";
}

/* The result is borrowed: it lasts as long as the node keeps it. A node of another type logs a
   critical and gives NULL, while an object node that holds nothing gives NULL without one. */
JsonObject *json_node_get_object(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, NULL);
   g_return_val_if_fail(node->type == JSON_NODE_OBJECT, NULL);
   return node->data.object;
}

/* As json_node_get_object, but the caller gets a reference and must drop it with
   json_object_unref. */
JsonObject *json_node_dup_object(JsonNode *node)
{
   JsonObject *object = json_node_get_object(node);
   return object != NULL ? json_object_ref(object) : NULL;
}

void json_node_set_object(JsonNode *node, JsonObject *object)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_OBJECT);
   json_node_init_object(node, object);
}

/* Hands the caller's reference over: setting adds one for the node, then the caller's is dropped.
   With a count of 1 on entry it goes to 2 and back to 1. The caller's reference is dropped even if
   the node has the wrong type and the set is refused. */
void json_node_take_object(JsonNode *node, JsonObject *object)
{
   json_node_set_object(node, object);
   if (object != NULL) {
      json_object_unref(object);
   }
}

JsonArray *json_node_get_array(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, NULL);
   g_return_val_if_fail(node->type == JSON_NODE_ARRAY, NULL);
   return node->data.array;
}

JsonArray *json_node_dup_array(JsonNode *node)
{
   JsonArray *array = json_node_get_array(node);
   return array != NULL ? json_array_ref(array) : NULL;
}

void json_node_set_array(JsonNode *node, JsonArray *array)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_ARRAY);
   json_node_init_array(node, array);
}

/* As json_node_take_object, for an array: the caller must not unref `array` afterwards. */
void json_node_take_array(JsonNode *node, JsonArray *array)
{
   json_node_set_array(node, array);
   if (array != NULL) {
      json_array_unref(array);
   }
}

/* Requires a node that is not NULL; the callers that take a node from outside check that first. */
static gboolean IsValue(JsonNode *node, ValueKind kind)
{
   return node->type == JSON_NODE_VALUE && node->hasValue && node->kind == kind;
}

/* The text belongs to the node and is freed when the node gets new content. No conversion is made:
   a number, a boolean or a null gives NULL. */
const gchar *json_node_get_string(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, NULL);
   return IsValue(node, VALUE_STRING) ? node->text : NULL;
}

gchar *json_node_dup_string(JsonNode *node)
{
   return g_strdup(json_node_get_string(node));
}

/* The set functions work on a node that is already a value, though its kind may change, so an
   integer node can become a string. To turn a null, object or array node into a value, use
   json_node_init_string and its siblings. */
void json_node_set_string(JsonNode *node, const gchar *value)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_VALUE);
   json_node_init_string(node, value);
}

/* Converts where it can: a boolean gives 0 or 1 and a real loses its fraction, so 2.9 gives 2 and
   -2.9 gives -2. Strings are not parsed: "42" gives 0. */
gint64 json_node_get_int(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, 0);
   if (node->type != JSON_NODE_VALUE || !node->hasValue) {
      return 0;
   }
   switch (node->kind) {
   case VALUE_INT:
   case VALUE_BOOLEAN: return node->number;
   case VALUE_DOUBLE: return (gint64)node->real;
   case VALUE_STRING: return 0;
   }
   return 0;
}

void json_node_set_int(JsonNode *node, gint64 value)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_VALUE);
   json_node_init_int(node, value);
}

gdouble json_node_get_double(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, 0.0);
   if (node->type != JSON_NODE_VALUE || !node->hasValue) {
      return 0.0;
   }
   /* Integers and booleans share `number`, so what is neither real nor string is widened from
      there; TRUE gives 1.0. */
   return node->kind == VALUE_DOUBLE ? node->real : node->kind == VALUE_STRING ? 0.0 : (gdouble)node->number;
}

void json_node_set_double(JsonNode *node, gdouble value)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_VALUE);
   json_node_init_double(node, value);
}

/* A number is TRUE when it is not zero. A string is FALSE whatever it says, even "true". */
gboolean json_node_get_boolean(JsonNode *node)
{
   g_return_val_if_fail(node != NULL, FALSE);
   if (node->type != JSON_NODE_VALUE || !node->hasValue) {
      return FALSE;
   }
   return node->kind == VALUE_DOUBLE ? node->real != 0.0 : node->kind == VALUE_STRING ? FALSE : node->number != 0;
}

void json_node_set_boolean(JsonNode *node, gboolean value)
{
   g_return_if_fail(node != NULL && node->type == JSON_NODE_VALUE);
   json_node_init_boolean(node, value);
}

/* Booleans are left out on purpose of the comparison below: TRUE and 1 are both stored in `number`
   but are not equal nodes. */
static gboolean IsNumber(JsonNode *node)
{
   return IsValue(node, VALUE_INT) || IsValue(node, VALUE_DOUBLE);
}

/* Compares by content, going down through objects and arrays. The signature with gconstpointer
   lets it serve as a GLib equality callback. Neither argument may be NULL unless both are. */
gboolean json_node_equal(gconstpointer a, gconstpointer b)
{
   JsonNode *x = (JsonNode *)a, *y = (JsonNode *)b;
   if (x == y) {
      return TRUE;
   }
   /* An integer and a real are equal when their numbers are. */
   if (IsNumber(x) && IsNumber(y) && x->kind != y->kind) {
      /* Reached for one integer and one real, such as 1 and 1.0, which are equal here. Two numbers
         of the same kind go on to the switch and are compared in their own type. */
      return json_node_get_double(x) == json_node_get_double(y);
   }
   if (x->type != y->type) {
      return FALSE;
   }
   switch (x->type) {
   case JSON_NODE_NULL: return TRUE;
   case JSON_NODE_OBJECT: return json_object_equal(x->data.object, y->data.object);
   case JSON_NODE_ARRAY: return json_array_equal(x->data.array, y->data.array);
   case JSON_NODE_VALUE:
      if (x->hasValue != y->hasValue || (x->hasValue && x->kind != y->kind)) {
         return FALSE;
      }
      if (!x->hasValue) {
         return TRUE;
      }
      switch (x->kind) {
      case VALUE_STRING: return g_strcmp0(x->text, y->text) == 0;
      case VALUE_DOUBLE: return x->real == y->real;
      /* The kinds are known to match by now, so this serves integers and booleans, both kept in
         `number`. */
      default: return x->number == y->number;
      }
   }
   return FALSE;
}

/* --- objects --------------------------------------------------------------------------------- */

JsonObject *json_object_new(void)
{
   JsonObject *object = g_new0(JsonObject, 1);
   object->refCount = 1;
   /* The table frees names and drops node references itself, on removal, on replacement and when
      it is destroyed. Code that takes an entry out must not free either by hand. */
   object->members = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, (GDestroyNotify)json_node_unref);
   g_queue_init(&object->ordered);
   return object;
}

JsonObject *json_object_ref(JsonObject *object)
{
   g_return_val_if_fail(object != NULL, NULL);
   g_atomic_int_inc(&object->refCount);
   return object;
}

void json_object_unref(JsonObject *object)
{
   g_return_if_fail(object != NULL);
   if (g_atomic_int_dec_and_test(&object->refCount)) {
      /* This frees the queue's links but not the names, which the table frees on the next line. */
      g_queue_clear(&object->ordered);
      g_hash_table_unref(object->members);
      g_free(object);
   }
}

/* Takes over the caller's reference to `node` and copies the name. A new name goes to the end,
   while an existing one gets the new node and keeps its place: setting "a" again in an object with
   "a" and "b" leaves the order "a", "b". */
void json_object_set_member(JsonObject *object, const gchar *member_name, JsonNode *node)
{
   g_return_if_fail(object != NULL && member_name != NULL && node != NULL);
   JsonNode *old = g_hash_table_lookup(object->members, member_name);
   /* Setting a node that is already there under this name changes nothing. Going on would make the
      table drop its reference to the very node being stored. */
   if (old == node) {
      return;
   }
   gchar *name = g_strdup(member_name);
   /* The queue is searched, in linear time, only for a name the table already knows, so adding new
      members needs no walk through the order. */
   GList *place = old != NULL ? g_queue_find_custom(&object->ordered, member_name, (GCompareFunc)strcmp) : NULL;
   if (place != NULL) {
      place->data = name;        /* the old key goes with the replaced entry */
   } else {
      g_queue_push_tail(&object->ordered, name);
   }
   /* Replace, unlike insert, also swaps the key, so the table now owns `name`, the same string the
      queue points to. An insert would keep the old key and free `name`, leaving the queue with a
      dangling pointer. */
   g_hash_table_replace(object->members, name, node);
}

/* Does the same as json_object_set_member, so adding a name that exists replaces its node instead
   of making a second member. */
void json_object_add_member(JsonObject *object, const gchar *member_name, JsonNode *node)
{
   json_object_set_member(object, member_name, node);
}

static void SetNew(JsonObject *object, const gchar *member_name, JsonNode *node)
{
   json_object_set_member(object, member_name, node);
}

void json_object_set_int_member(JsonObject *object, const gchar *member_name, gint64 value)
{
   SetNew(object, member_name, json_node_init_int(json_node_alloc(), value));
}

void json_object_set_double_member(JsonObject *object, const gchar *member_name, gdouble value)
{
   SetNew(object, member_name, json_node_init_double(json_node_alloc(), value));
}

void json_object_set_boolean_member(JsonObject *object, const gchar *member_name, gboolean value)
{
   SetNew(object, member_name, json_node_init_boolean(json_node_alloc(), value));
}

/* A NULL string becomes a null node here, unlike in json_node_init_string, which would make a
   string node without text. */
void json_object_set_string_member(JsonObject *object, const gchar *member_name, const gchar *value)
{
   SetNew(object, member_name,
          value != NULL ? json_node_init_string(json_node_alloc(), value) : json_node_init_null(json_node_alloc()));
}

void json_object_set_null_member(JsonObject *object, const gchar *member_name)
{
   SetNew(object, member_name, json_node_init_null(json_node_alloc()));
}

/* Takes over the caller's reference to `value`. The new node adds its own, so the count goes from
   1 to 2 and back to 1 once the caller's is dropped. NULL stores a null member. */
void json_object_set_array_member(JsonObject *object, const gchar *member_name, JsonArray *value)
{
   if (value == NULL) {
      json_object_set_null_member(object, member_name);
      return;
   }
   SetNew(object, member_name, json_node_init_array(json_node_alloc(), value));
   json_array_unref(value);
}

void json_object_set_object_member(JsonObject *object, const gchar *member_name, JsonObject *value)
{
   if (value == NULL) {
      json_object_set_null_member(object, member_name);
      return;
   }
   SetNew(object, member_name, json_node_init_object(json_node_alloc(), value));
   json_object_unref(value);
}

/* The caller frees the list with g_list_free but not the names, which belong to the object. A name
   in the list goes stale when its member is removed or replaced, since replacing also frees the
   old key; the list itself does not follow later changes. */
GList *json_object_get_members(JsonObject *object)
{
   g_return_val_if_fail(object != NULL, NULL);
   return g_list_copy(object->ordered.head);
}

GList *json_object_get_values(JsonObject *object)
{
   g_return_val_if_fail(object != NULL, NULL);
   GList *values = NULL;
   /* Walks from the tail and prepends, which gives the values in member order without searching
      for the end of the list at each step. The nodes are borrowed and the caller frees just the
      list. */
   for (GList *l = object->ordered.tail; l != NULL; l = l->prev) {
      values = g_list_prepend(values, g_hash_table_lookup(object->members, l->data));
   }
   return values;
}

/* Gives a borrowed node, or NULL without a critical when there is no such member. The typed
   getters below are stricter about a missing name. */
JsonNode *json_object_get_member(JsonObject *object, const gchar *member_name)
{
   g_return_val_if_fail(object != NULL && member_name != NULL, NULL);
   return g_hash_table_lookup(object->members, member_name);
}

/* The caller owns the result, but json_node_copy shares objects and arrays, so this is not a deep
   copy. */
JsonNode *json_object_dup_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = json_object_get_member(object, member_name);
   return node != NULL ? json_node_copy(node) : NULL;
}

gboolean json_object_has_member(JsonObject *object, const gchar *member_name)
{
   g_return_val_if_fail(object != NULL && member_name != NULL, FALSE);
   return g_hash_table_lookup(object->members, member_name) != NULL;
}

void json_object_remove_member(JsonObject *object, const gchar *member_name)
{
   g_return_if_fail(object != NULL && member_name != NULL);
   GList *place = g_queue_find_custom(&object->ordered, member_name, (GCompareFunc)strcmp);
   if (place != NULL) {
      /* Removes the link before the table frees the name it points to. An unknown name is ignored. */
      g_queue_delete_link(&object->ordered, place);
      g_hash_table_remove(object->members, member_name);
   }
}

guint json_object_get_size(JsonObject *object)
{
   g_return_val_if_fail(object != NULL, 0);
   return object->ordered.length;
}

/* Order plays no part: {"a":1,"b":2} equals {"b":2,"a":1}. Names are unique within an object, so
   equal sizes and finding each name of one in the other are enough to show that the sets match. */
gboolean json_object_equal(gconstpointer a, gconstpointer b)
{
   JsonObject *x = (JsonObject *)a, *y = (JsonObject *)b;
   if (x == y) {
      return TRUE;
   }
   if (x == NULL || y == NULL || x->ordered.length != y->ordered.length) {
      return FALSE;
   }
   for (GList *l = x->ordered.head; l != NULL; l = l->next) {
      JsonNode *other = g_hash_table_lookup(y->members, l->data);
      if (other == NULL || !json_node_equal(g_hash_table_lookup(x->members, l->data), other)) {
         return FALSE;
      }
   }
   return TRUE;
}

/* The member `name` when it is of `type` or null (then NULL); a critical otherwise, as json-glib. */
static JsonNode *MemberOf(JsonObject *object, const gchar *name, JsonNodeType type)
{
   JsonNode *node = json_object_get_member(object, name);
   /* A missing member logs a critical here, while a null member passes quietly below. Code that
      reads optional members should use the getters with a default or ask json_object_has_member
      first. */
   g_return_val_if_fail(node != NULL, NULL);
   if (node->type == JSON_NODE_NULL) {
      return NULL;
   }
   g_return_val_if_fail(node->type == type, NULL);
   return node;
}

/* Gives 0 for a missing or null member; other values go through json_node_get_int and its
   conversions, so a real member 2.9 reads as 2. */
gint64 json_object_get_int_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_int(node) : 0;
}

gdouble json_object_get_double_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_double(node) : 0.0;
}

gboolean json_object_get_boolean_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_boolean(node) : FALSE;
}

const gchar *json_object_get_string_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_string(node) : NULL;
}

/* The array is borrowed from the member's node; take a reference to keep it beyond the member's
   life. */
JsonArray *json_object_get_array_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_ARRAY);
   return node != NULL ? node->data.array : NULL;
}

JsonObject *json_object_get_object_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = MemberOf(object, member_name, JSON_NODE_OBJECT);
   return node != NULL ? node->data.object : NULL;
}

/* A missing member is not the same as a null one: it logs a critical and gives FALSE. */
gboolean json_object_get_null_member(JsonObject *object, const gchar *member_name)
{
   JsonNode *node = json_object_get_member(object, member_name);
   g_return_val_if_fail(node != NULL, FALSE);
   return node->type == JSON_NODE_NULL;
}

/* The member when it is a value; else NULL, and the caller takes its default (a critical for
   an object or array, as json-glib). */
static JsonNode *ValueMember(JsonObject *object, const gchar *name)
{
   JsonNode *node = json_object_get_member(object, name);
   if (node == NULL || node->type == JSON_NODE_NULL) {
      return NULL;
   }
   g_return_val_if_fail(node->type == JSON_NODE_VALUE, NULL);
   return node;
}

/* The default stands in for a missing, null, object or array member, but not for a value of
   another kind: the string "7" reads as 0, not as `default_value`. */
gint64 json_object_get_int_member_with_default(JsonObject *object, const char *member_name, gint64 default_value)
{
   JsonNode *node = ValueMember(object, member_name);
   return node != NULL ? json_node_get_int(node) : default_value;
}

double json_object_get_double_member_with_default(JsonObject *object, const char *member_name, double default_value)
{
   JsonNode *node = ValueMember(object, member_name);
   return node != NULL ? json_node_get_double(node) : default_value;
}

gboolean json_object_get_boolean_member_with_default(JsonObject *object, const char *member_name,
                                                     gboolean default_value)
{
   JsonNode *node = ValueMember(object, member_name);
   return node != NULL ? json_node_get_boolean(node) : default_value;
}

/* A member that is a number or boolean gives NULL, not the default, because json_node_get_string
   does not convert. Callers that pass a default that is not NULL must still expect NULL. Both the
   member's text and the default are returned without a copy. */
const char *json_object_get_string_member_with_default(JsonObject *object, const char *member_name,
                                                       const char *default_value)
{
   JsonNode *node = ValueMember(object, member_name);
   return node != NULL ? json_node_get_string(node) : default_value;
}

/* --- arrays ---------------------------------------------------------------------------------- */

JsonArray *json_array_new(void)
{
   JsonArray *array = g_new0(JsonArray, 1);
   array->refCount = 1;
   /* The array owns one reference to each element and drops it when the element is removed or the
      array is freed. */
   array->elements = g_ptr_array_new_with_free_func((GDestroyNotify)json_node_unref);
   return array;
}

/* The size is a hint that is not used: the array starts empty and grows as elements are added. */
JsonArray *json_array_sized_new(guint n_elements)
{
   JsonArray *array = json_array_new();
   (void)n_elements;
   return array;
}

JsonArray *json_array_ref(JsonArray *array)
{
   g_return_val_if_fail(array != NULL, NULL);
   g_atomic_int_inc(&array->refCount);
   return array;
}

void json_array_unref(JsonArray *array)
{
   g_return_if_fail(array != NULL);
   if (g_atomic_int_dec_and_test(&array->refCount)) {
      g_ptr_array_unref(array->elements);
      g_free(array);
   }
}

/* Takes over the caller's reference to `node`, so a caller that wants to keep the node must take
   another one first. */
void json_array_add_element(JsonArray *array, JsonNode *node)
{
   g_return_if_fail(array != NULL && node != NULL);
   g_ptr_array_add(array->elements, node);
}

void json_array_add_int_element(JsonArray *array, gint64 value)
{
   json_array_add_element(array, json_node_init_int(json_node_alloc(), value));
}

void json_array_add_boolean_element(JsonArray *array, gboolean value)
{
   json_array_add_element(array, json_node_init_boolean(json_node_alloc(), value));
}

void json_array_add_string_element(JsonArray *array, const gchar *value)
{
   json_array_add_element(array, value != NULL ? json_node_init_string(json_node_alloc(), value)
                                               : json_node_init_null(json_node_alloc()));
}

void json_array_add_null_element(JsonArray *array)
{
   json_array_add_element(array, json_node_init_null(json_node_alloc()));
}

/* Takes over the caller's reference to `value`, like json_object_set_object_member, and stores
   NULL as a null element, so the array grows by one either way. */
void json_array_add_object_element(JsonArray *array, JsonObject *value)
{
   if (value == NULL) {
      json_array_add_null_element(array);
      return;
   }
   json_array_add_element(array, json_node_init_object(json_node_alloc(), value));
   json_object_unref(value);
}

void json_array_add_array_element(JsonArray *array, JsonArray *value)
{
   if (value == NULL) {
      json_array_add_null_element(array);
      return;
   }
   json_array_add_element(array, json_node_init_array(json_node_alloc(), value));
   json_array_unref(value);
}

guint json_array_get_length(JsonArray *array)
{
   g_return_val_if_fail(array != NULL, 0);
   return array->elements->len;
}

/* The node is borrowed. An index at or past the length logs a critical and gives NULL. */
JsonNode *json_array_get_element(JsonArray *array, guint index_)
{
   g_return_val_if_fail(array != NULL && index_ < array->elements->len, NULL);
   return g_ptr_array_index(array->elements, index_);
}

JsonNode *json_array_dup_element(JsonArray *array, guint index_)
{
   JsonNode *node = json_array_get_element(array, index_);
   return node != NULL ? json_node_copy(node) : NULL;
}

GList *json_array_get_elements(JsonArray *array)
{
   g_return_val_if_fail(array != NULL, NULL);
   GList *elements = NULL;
   /* Counts down from the length and uses i - 1, since an unsigned index could not go below zero
      to end the loop. An empty array gives NULL, which is GLib's empty list. */
   for (guint i = array->elements->len; i > 0; i--) {
      elements = g_list_prepend(elements, g_ptr_array_index(array->elements, i - 1));
   }
   return elements;
}

void json_array_remove_element(JsonArray *array, guint index_)
{
   g_return_if_fail(array != NULL && index_ < array->elements->len);
   /* Drops the array's reference and moves the later elements down by one, so a loop that removes
      while counting up must not advance after a removal. */
   g_ptr_array_remove_index(array->elements, index_);
}

/* The element at `index_` when it is of `type` or null (then NULL); a critical otherwise. */
static JsonNode *ElementOf(JsonArray *array, guint index_, JsonNodeType type)
{
   JsonNode *node = json_array_get_element(array, index_);
   g_return_val_if_fail(node != NULL, NULL);
   if (node->type == JSON_NODE_NULL) {
      return NULL;
   }
   g_return_val_if_fail(node->type == type, NULL);
   return node;
}

gint64 json_array_get_int_element(JsonArray *array, guint index_)
{
   JsonNode *node = ElementOf(array, index_, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_int(node) : 0;
}

gboolean json_array_get_boolean_element(JsonArray *array, guint index_)
{
   JsonNode *node = ElementOf(array, index_, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_boolean(node) : FALSE;
}

const gchar *json_array_get_string_element(JsonArray *array, guint index_)
{
   JsonNode *node = ElementOf(array, index_, JSON_NODE_VALUE);
   return node != NULL ? json_node_get_string(node) : NULL;
}

JsonObject *json_array_get_object_element(JsonArray *array, guint index_)
{
   JsonNode *node = ElementOf(array, index_, JSON_NODE_OBJECT);
   return node != NULL ? node->data.object : NULL;
}

JsonArray *json_array_get_array_element(JsonArray *array, guint index_)
{
   JsonNode *node = ElementOf(array, index_, JSON_NODE_ARRAY);
   return node != NULL ? node->data.array : NULL;
}

/* Position counts here, unlike in json_object_equal: [1,2] and [2,1] differ, while [1] equals
   [1.0] through json_node_equal. */
gboolean json_array_equal(gconstpointer a, gconstpointer b)
{
   JsonArray *x = (JsonArray *)a, *y = (JsonArray *)b;
   if (x == y) {
      return TRUE;
   }
   if (x == NULL || y == NULL || x->elements->len != y->elements->len) {
      return FALSE;
   }
   for (guint i = 0; i < x->elements->len; i++) {
      if (!json_node_equal(g_ptr_array_index(x->elements, i), g_ptr_array_index(y->elements, i))) {
         return FALSE;
      }
   }
   return TRUE;
}

/* --- the parser ------------------------------------------------------------------------------ */

struct _JsonParserPrivate {
   JsonNode *root;
};

/* Defines json_parser_get_type, json_parser_parent_class and the access to the private data, and
   expects functions named json_parser_init and json_parser_class_init. Those names are tied
   together through the second argument. */
G_DEFINE_TYPE_WITH_PRIVATE(JsonParser, json_parser, G_TYPE_OBJECT)

GQuark json_parser_error_quark(void)
{
   return g_quark_from_static_string("json-parser-error-quark");
}

static void json_parser_finalize(GObject *object)
{
   JsonParser *parser = JSON_PARSER(object);
   if (parser->priv->root != NULL) {
      /* The parser drops just its own reference, so a root that someone else has referenced
         outlives it. A root taken with json_parser_steal_root is no longer here to drop. */
      json_node_unref(parser->priv->root);
   }
   /* The parent's finalize comes last, because it ends the life of the instance whose private data
      was read above. */
   G_OBJECT_CLASS(json_parser_parent_class)->finalize(object);
}

static void json_parser_class_init(JsonParserClass *klass)
{
   G_OBJECT_CLASS(klass)->finalize = json_parser_finalize;
}

static void json_parser_init(JsonParser *parser)
{
   /* GObject zero-fills the private data, so `root` starts as NULL without being set here. */
   parser->priv = json_parser_get_instance_private(parser);
}

JsonParser *json_parser_new(void)
{
   return g_object_new(JSON_TYPE_PARSER, NULL);
}

JsonParser *json_parser_new_immutable(void)
{
   return json_parser_new();
}

/* The root stays the parser's and goes away with the next load or with the parser. It is NULL
   before a load, after a failed one and after an empty text. */
JsonNode *json_parser_get_root(JsonParser *parser)
{
   g_return_val_if_fail(JSON_IS_PARSER(parser), NULL);
   return parser->priv->root;
}

/* Moves the parser's reference to the caller, who must unref the node. A second call gives NULL
   until another text is loaded. */
JsonNode *json_parser_steal_root(JsonParser *parser)
{
   g_return_val_if_fail(JSON_IS_PARSER(parser), NULL);
   JsonNode *root = parser->priv->root;
   parser->priv->root = NULL;
   return root;
}

/* A text being read: where it is, and the first error. */
typedef struct {
   /* The text need not end in a zero byte, so the readers compare `at` with `end` before looking
      at a byte. */
   const gchar *at, *end;
   /* Start of the current line, kept so that Fail can work out a column without going back through
      the text. */
   const gchar *lineStart;
   guint line;
   gchar *error;
   JsonParserError code;
} Scan;

/* The first error wins, since a failing inner value makes the readers around it give up too and
   the innermost message is the useful one. The position is written into the message at once, so
   later movement of `at` does not change it. */
static void Fail(Scan *scan, JsonParserError code, const gchar *message)
{
   if (scan->error == NULL) {
      scan->error = g_strdup_printf("%u:%u: Parse error: %s", scan->line,
                                    (guint)g_utf8_strlen(scan->lineStart, scan->at - scan->lineStart) + 1, message);
      scan->code = code;
   }
}

/* Steps over the four white space characters of JSON and keeps `line` and `lineStart` up to date
   at each newline. It may stop at `end`, so callers check that before they read. */
static void SkipSpace(Scan *scan)
{
   while (scan->at < scan->end) {
      gchar c = *scan->at;
      if (c == '\n') {
         scan->line++;
         scan->lineStart = scan->at + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
         return;
      }
      scan->at++;
   }
}

/* Matches the start of the remaining text and moves past it, without asking what follows. In
   "[trueish]" it takes "true", and the rest is refused by NextItem, which wants a comma or
   bracket. */
static gboolean Word(Scan *scan, const gchar *word)
{
   size_t length = strlen(word);
   if ((size_t)(scan->end - scan->at) >= length && memcmp(scan->at, word, length) == 0) {
      scan->at += length;
      return TRUE;
   }
   return FALSE;
}

/* Reads exactly four hexadecimal digits into 0 to 65535, so "00e9" gives 233. The result -1, for
   too few bytes or another character, cannot be mistaken for a value. */
static gint HexDigits(const gchar *at, const gchar *end)
{
   if (end - at < 4) {
      return -1;
   }
   gint value = 0;
   for (int i = 0; i < 4; i++) {
      gint digit = g_ascii_xdigit_value(at[i]);
      if (digit < 0) {
         return -1;
      }
      value = value * 16 + digit;
   }
   return value;
}

/* A string at the opening quote; its text (g_free) or NULL. */
static gchar *ReadString(Scan *scan)
{
   GString *text = g_string_new(NULL);
   scan->at++;
   while (scan->at < scan->end && *scan->at != '"') {
      guchar c = (guchar)*scan->at;
      if (c != '\\') {
         /* Bytes are copied as they are, including those of multi-byte characters and raw control
            characters. Load has checked the whole text as UTF-8 beforehand. */
         g_string_append_c(text, (gchar)c);
         scan->at++;
         continue;
      }
      if (scan->end - scan->at < 2) {
         break;
      }
      gchar escaped = scan->at[1];
      const gchar *simple = strchr("\"\\/bfnrt", escaped);
      /* strchr also finds the zero that ends its string, so a zero byte has to be ruled out before
         the match is trusted as an index. */
      if (escaped != '\0' && simple != NULL) {
         /* The two strings run in parallel: "n" is at index 5 of the first, and index 5 of the
            second is a newline. An escape added to one needs its partner at the same index in the
            other. */
         g_string_append_c(text, "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"]);
         scan->at += 2;
         continue;
      }
      if (escaped >= '0' && escaped <= '7') {
         /* An octal escape of up to three digits, as json-glib's scanner reads it ("\0" ends the text). */
         guint value = 0;
         const gchar *digit = scan->at + 1;
         for (int i = 0; i < 3 && digit < scan->end && *digit >= '0' && *digit <= '7'; i++, digit++) {
            /* Stops after three digits or at the first character that is not octal: "\101" gives
               1, then 8, then 65, which is "A". */
            value = value * 8 + (guint)(*digit - '0');
         }
         g_string_append_unichar(text, value);
         scan->at = digit;
         continue;
      }
      if (escaped != 'u') {
         /* Any other escaped character stands for itself, as json-glib takes it. */
         g_string_append_c(text, escaped);
         scan->at += 2;
         continue;
      }
      gint unit = HexDigits(scan->at + 2, scan->end);
      if (unit < 0) {
         Fail(scan, JSON_PARSER_ERROR_PARSE, "invalid Unicode escape in a string");
         break;
      }
      /* Moves past the backslash, the "u" and the four digits before looking for a second half,
         which must follow directly. */
      scan->at += 6;
      gunichar character = (gunichar)unit;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
         gint low = scan->end - scan->at >= 6 && scan->at[0] == '\\' && scan->at[1] == 'u'
                       ? HexDigits(scan->at + 2, scan->end) : -1;
         if (low < 0xDC00 || low > 0xDFFF) {
            Fail(scan, JSON_PARSER_ERROR_PARSE, "invalid Unicode escape in a string");
            break;
         }
         scan->at += 6;
         character = 0x10000 + (((gunichar)unit - 0xD800) << 10) + ((gunichar)low - 0xDC00);
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
         Fail(scan, JSON_PARSER_ERROR_PARSE, "invalid Unicode escape in a string");
         break;
      }
      g_string_append_unichar(text, character);
   }
   if (scan->error == NULL && scan->at >= scan->end) {
      Fail(scan, JSON_PARSER_ERROR_INVALID_BAREWORD, "unterminated string");
   }
   if (scan->error != NULL) {
      g_string_free(text, TRUE);
      return NULL;
   }
   /* Steps over the closing quote, so the caller goes on with what follows the string. */
   scan->at++;
   return g_string_free(text, FALSE);
}

static JsonNode *ReadNumber(Scan *scan)
{
   const gchar *start = scan->at;
   const gchar *p = start;
   gboolean real = FALSE;
   if (p < scan->end && *p == '-') {
      p++;
   }
   /* Marks the first digit after a sign, so that the checks for "no digits" and for a leading zero
      are not misled by the minus. */
   const gchar *digits = p;
   while (p < scan->end && g_ascii_isdigit(*p)) {
      p++;
   }
   /* As json-glib: a point without digits ("1.") and a point first (".5") are taken, and an
      integer with a leading zero is octal ("010" is 8, "019" is refused); with a point or an
      exponent the digits are decimal ("09.5"). */
   if (p == digits && !(p < scan->end && *p == '.' && p + 1 < scan->end && g_ascii_isdigit(p[1]))) {
      Fail(scan, JSON_PARSER_ERROR_PARSE, "expected a number");
      return NULL;
   }
   if (p < scan->end && *p == '.') {
      real = TRUE;
      p++;
      while (p < scan->end && g_ascii_isdigit(*p)) {
         p++;
      }
   }
   if (p < scan->end && (*p == 'e' || *p == 'E')) {
      real = TRUE;
      p++;
      if (p < scan->end && (*p == '+' || *p == '-')) {
         p++;
      }
      const gchar *exponent = p;
      while (p < scan->end && g_ascii_isdigit(*p)) {
         p++;
      }
      /* At least one digit must follow the "e" and its sign: "1e+" fails, with the position just
         after the sign. */
      if (p == exponent) {
         scan->at = p;
         Fail(scan, JSON_PARSER_ERROR_PARSE, "no digit in an exponent");
         return NULL;
      }
   }
   /* The number is copied so that the conversion functions get a string that ends in zero and
      cannot read on into the text behind it. */
   gchar *text = g_strndup(start, (gsize)(p - start));
   scan->at = p;
   JsonNode *node = NULL;
   /* A single "0" has a digit count of 1 and stays decimal. The sign is not counted, so "-017" is
      octal too and gives -15. */
   gboolean octal = !real && p - digits > 1 && *digits == '0';
   if (octal) {
      for (const gchar *d = digits; d < p; d++) {
         if (*d > '7') {
            g_free(text);
            /* Moves back to the offending digit so that the error names its column: "019" alone
               fails at column 3. */
            scan->at = d;
            Fail(scan, JSON_PARSER_ERROR_PARSE, "digit is beyond radix");
            return NULL;
         }
      }
   }
   if (!real) {
      gchar *stop = NULL;
      errno = 0;
      /* The digits were checked above, so the way this can fail is overflow, reported through
         errno; that is why errno is cleared just before. */
      gint64 number = g_ascii_strtoll(text, &stop, octal ? 8 : 10);
      if (errno == 0 && *stop == '\0') {
         node = json_node_init_int(json_node_alloc(), number);
      }
   }
   if (node == NULL) {
      /* Serves numbers with a point or exponent and also decimal integers too large for 64 bits:
         9223372036854775808 is one past the limit and becomes a real. The conversion ignores the
         locale, so the point is read as a point everywhere. */
      node = json_node_init_double(json_node_alloc(), g_ascii_strtod(text, NULL));
   }
   g_free(text);
   return node;
}

/* Declared ahead because arrays and objects read their items through it and it in turn reads
   arrays and objects. */
static JsonNode *ReadValue(Scan *scan);

/*
 * After an item of a container that closes with `close`: TRUE when a comma says another item
 * follows; FALSE at the end of the container or with the error (a comma before the end, none
 * between two items).
 */
static gboolean NextItem(Scan *scan, gchar close)
{
   SkipSpace(scan);
   if (scan->at < scan->end && *scan->at == ',') {
      scan->at++;
      SkipSpace(scan);
      /* Looks past the comma for the closing character, so "[1,]" gets an error of its own instead
         of a complaint about a missing value. */
      if (scan->at < scan->end && *scan->at == close) {
         Fail(scan, JSON_PARSER_ERROR_TRAILING_COMMA, "a comma before the end of a container");
         return FALSE;
      }
      return TRUE;
   }
   if (scan->at < scan->end && *scan->at == close) {
      /* The closing character is consumed here, so the container readers have nothing left to skip
         when this returns FALSE without an error. */
      scan->at++;
   } else {
      Fail(scan, JSON_PARSER_ERROR_MISSING_COMMA, close == ']' ? "expected ',' or ']'" : "expected ',' or '}'");
   }
   return FALSE;
}

/* Called with `at` on the opening bracket. A NULL from ReadValue means the error is already
   recorded, so the loop just ends and the check below it settles the outcome. */
static JsonNode *ReadArray(Scan *scan)
{
   JsonArray *array = json_array_new();
   scan->at++;
   SkipSpace(scan);
   if (scan->at < scan->end && *scan->at == ']') {
      scan->at++;
   } else {
      for (;;) {
         JsonNode *element = ReadValue(scan);
         if (element == NULL) {
            break;
         }
         json_array_add_element(array, element);
         if (!NextItem(scan, ']')) {
            break;
         }
      }
   }
   /* NextItem gives FALSE both for a proper end and for an error, and the recorded error tells
      them apart. On failure the array goes, with the elements read so far. */
   if (scan->error != NULL) {
      json_array_unref(array);
      return NULL;
   }
   JsonNode *node = json_node_init_array(json_node_alloc(), array);
   /* The node took its own reference in json_node_init_array; dropping the local one leaves the
      node as sole owner. */
   json_array_unref(array);
   return node;
}

/* Reads name, colon and value in turn until the closing brace. A name given twice keeps its first
   place with its last value: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. */
static JsonNode *ReadObject(Scan *scan)
{
   JsonObject *object = json_object_new();
   scan->at++;
   SkipSpace(scan);
   if (scan->at < scan->end && *scan->at == '}') {
      scan->at++;
   } else {
      for (;;) {
         SkipSpace(scan);
         /* Names must be in double quotes. This also catches a text that ends where a name should
            start. */
         if (scan->at >= scan->end || *scan->at != '"') {
            Fail(scan, JSON_PARSER_ERROR_INVALID_BAREWORD, "expected a member name");
            break;
         }
         gchar *name = ReadString(scan);
         if (name == NULL) {
            break;
         }
         SkipSpace(scan);
         if (scan->at >= scan->end || *scan->at != ':') {
            g_free(name);
            Fail(scan, JSON_PARSER_ERROR_MISSING_COLON, "expected ':'");
            break;
         }
         scan->at++;
         JsonNode *member = ReadValue(scan);
         if (member == NULL) {
            g_free(name);
            break;
         }
         json_object_set_member(object, name, member);
         /* json_object_set_member copied the name, so this one can go; the member node now belongs
            to the object. */
         g_free(name);
         if (!NextItem(scan, '}')) {
            break;
         }
      }
   }
   if (scan->error != NULL) {
      json_object_unref(object);
      return NULL;
   }
   JsonNode *node = json_node_init_object(json_node_alloc(), object);
   json_object_unref(object);
   return node;
}

/* Picks the reader by the first character. It returns a node with `at` just past the value, or
   NULL with an error recorded, and its callers rely on NULL having a message behind it. */
static JsonNode *ReadValue(Scan *scan)
{
   SkipSpace(scan);
   if (scan->at >= scan->end) {
      Fail(scan, JSON_PARSER_ERROR_PARSE, "unexpected end of the data");
      return NULL;
   }
   gchar c = *scan->at;
   if (c == '{') {
      return ReadObject(scan);
   }
   if (c == '[') {
      return ReadArray(scan);
   }
   if (c == '"') {
      gchar *text = ReadString(scan);
      if (text == NULL) {
         return NULL;
      }
      JsonNode *node = json_node_init_string(json_node_alloc(), text);
      g_free(text);
      return node;
   }
   /* A point starts a number when a digit follows it; a lone "." falls through to the "unexpected
      character" error. */
   if (c == '-' || g_ascii_isdigit(c) || (c == '.' && scan->end - scan->at > 1 && g_ascii_isdigit(scan->at[1]))) {
      return ReadNumber(scan);
   }
   if (Word(scan, "true")) {
      return json_node_init_boolean(json_node_alloc(), TRUE);
   }
   if (Word(scan, "false")) {
      return json_node_init_boolean(json_node_alloc(), FALSE);
   }
   if (Word(scan, "null")) {
      return json_node_init_null(json_node_alloc());
   }
   Fail(scan, JSON_PARSER_ERROR_INVALID_BAREWORD, "unexpected character");
   return NULL;
}

/* Parses `data` into the parser's root; an empty text (or only white space) leaves no root. */
static gboolean Load(JsonParser *parser, const gchar *where, const gchar *data, gssize length, GError **error)
{
   /* The old root goes before anything is checked, so after a failed load the parser has no root
      instead of a stale one. */
   if (parser->priv->root != NULL) {
      json_node_unref(parser->priv->root);
      parser->priv->root = NULL;
   }
   /* A negative length means the text ends in a zero byte; otherwise exactly `length` bytes are
      read. */
   gsize size = length < 0 ? strlen(data) : (gsize)length;
   /* Checked before reading, since Fail counts characters and ReadString copies bytes on the
      assumption of valid UTF-8. With an explicit size, GLib also refuses zero bytes within the
      text. */
   if (!g_utf8_validate(data, (gssize)size, NULL)) {
      g_set_error_literal(error, JSON_PARSER_ERROR, JSON_PARSER_ERROR_INVALID_DATA, "JSON data must be UTF-8 encoded");
      return FALSE;
   }
   Scan scan = { data, data + size, data, 1, NULL, JSON_PARSER_ERROR_PARSE };
   SkipSpace(&scan);
   /* The empty text counts as success, so a caller must still check json_parser_get_root for NULL. */
   if (scan.at == scan.end) {
      return TRUE;
   }
   JsonNode *root = ReadValue(&scan);
   /*
    * Objects and arrays after the first value are read and dropped: "5{}" is 5. Anything else
    * there is an error, as json-glib has it: "5}", "{}9", "{}{}true".
    */
   SkipSpace(&scan);
   while (root != NULL && scan.at < scan.end) {
      if (*scan.at != '{' && *scan.at != '[') {
         Fail(&scan, JSON_PARSER_ERROR_INVALID_BAREWORD, "unexpected text, expected end of file");
         json_node_unref(root);
         root = NULL;
         break;
      }
      /* The extra value must be well formed even though it is dropped: "5{" fails as a whole.
         Setting `root` to NULL then ends the loop and leads to the error below. */
      JsonNode *extra = ReadValue(&scan);
      if (extra == NULL) {
         json_node_unref(root);
         root = NULL;
      } else {
         json_node_unref(extra);
         SkipSpace(&scan);
      }
   }
   if (root == NULL) {
      /* Puts the source in front of the position recorded by Fail, giving "<data>:1:4: Parse
         error: ..." or the file name in place of "<data>". */
      g_set_error(error, JSON_PARSER_ERROR, scan.code, "%s:%s", where, scan.error);
      g_free(scan.error);
      return FALSE;
   }
   parser->priv->root = root;
   return TRUE;
}

gboolean json_parser_load_from_data(JsonParser *parser, const gchar *data, gssize length, GError **error)
{
   g_return_val_if_fail(JSON_IS_PARSER(parser) && data != NULL, FALSE);
   return Load(parser, "<data>", data, length, error);
}

/* An error comes either from reading the file, with GLib's file error domain, or from parsing,
   with JSON_PARSER_ERROR. An empty file succeeds and leaves no root. */
gboolean json_parser_load_from_file(JsonParser *parser, const gchar *filename, GError **error)
{
   g_return_val_if_fail(JSON_IS_PARSER(parser) && filename != NULL, FALSE);
   gchar *contents = NULL;
   gsize length = 0;
   if (!g_file_get_contents(filename, &contents, &length, error)) {
      return FALSE;
   }
   gboolean ok = Load(parser, filename, contents, (gssize)length, error);
   g_free(contents);
   return ok;
}

/* --- the builder ----------------------------------------------------------------------------- */

/* An open object or array; an object's member name waiting for its value. */
typedef struct {
   /* Owned by the entry while the container is open. It joins its parent when it is closed, in
      End, not when it is opened. */
   JsonNode *node;
   gchar *memberName;
} Open;

struct _JsonBuilderPrivate {
   /* While a nested container is open, its parent's entry keeps the member name that the container
      will be stored under. */
   GQueue stack;       /* Open *, innermost first */
   JsonNode *root;
};

G_DEFINE_TYPE_WITH_PRIVATE(JsonBuilder, json_builder, G_TYPE_OBJECT)

static void BuilderClear(JsonBuilder *builder)
{
   Open *open;
   /* Containers left open are not yet part of a parent or of the root, so each has to be released
      separately here. */
   while ((open = g_queue_pop_head(&builder->priv->stack)) != NULL) {
      json_node_unref(open->node);
      g_free(open->memberName);
      g_free(open);
   }
   if (builder->priv->root != NULL) {
      json_node_unref(builder->priv->root);
      builder->priv->root = NULL;
   }
}

static void json_builder_finalize(GObject *object)
{
   BuilderClear(JSON_BUILDER(object));
   G_OBJECT_CLASS(json_builder_parent_class)->finalize(object);
}

static void json_builder_class_init(JsonBuilderClass *klass)
{
   G_OBJECT_CLASS(klass)->finalize = json_builder_finalize;
}

static void json_builder_init(JsonBuilder *builder)
{
   builder->priv = json_builder_get_instance_private(builder);
   g_queue_init(&builder->priv->stack);
}

JsonBuilder *json_builder_new(void)
{
   return g_object_new(JSON_TYPE_BUILDER, NULL);
}

JsonBuilder *json_builder_new_immutable(void)
{
   return json_builder_new();
}

/* Forgets open containers as well as the finished root, so the builder can start a new tree, even
   after a build that was given up halfway. */
void json_builder_reset(JsonBuilder *builder)
{
   g_return_if_fail(JSON_IS_BUILDER(builder));
   BuilderClear(builder);
}

/* Gives a node the caller must unref, or NULL while no outermost container has been closed. The
   copy shares its object or array with the builder's root. */
JsonNode *json_builder_get_root(JsonBuilder *builder)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder), NULL);
   return builder->priv->root != NULL ? json_node_copy(builder->priv->root) : NULL;
}

/* Puts `node` (owned) into the open container; FALSE, dropping it, where it may not go. */
static gboolean Place(JsonBuilder *builder, JsonNode *node)
{
   Open *open = g_queue_peek_head(&builder->priv->stack);
   if (open == NULL) {
      /* The node is dropped first because the g_return_val_if_fail after it logs the critical and
         leaves the function. A plain value outside a container ends up here: the builder makes
         objects and arrays at the top, not bare values. */
      json_node_unref(node);
      g_return_val_if_fail(open != NULL, FALSE);
   }
   if (open->node->type == JSON_NODE_OBJECT) {
      if (open->memberName == NULL) {
         json_node_unref(node);
         g_return_val_if_fail(open->memberName != NULL, FALSE);
      }
      json_object_set_member(open->node->data.object, open->memberName, node);
      /* The name is used up, so the next value in this object needs another
         json_builder_set_member_name. */
      g_free(open->memberName);
      open->memberName = NULL;
   } else {
      json_array_add_element(open->node->data.array, node);
   }
   return TRUE;
}

/* Takes over `node`. The NULL returned for a misplaced value breaks a chain of calls, since the
   next call then fails its own check on the builder. */
JsonBuilder *json_builder_add_value(JsonBuilder *builder, JsonNode *node)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder) && node != NULL, NULL);
   return Place(builder, node) ? builder : NULL;
}

JsonBuilder *json_builder_add_int_value(JsonBuilder *builder, gint64 value)
{
   return json_builder_add_value(builder, json_node_init_int(json_node_alloc(), value));
}

JsonBuilder *json_builder_add_double_value(JsonBuilder *builder, gdouble value)
{
   return json_builder_add_value(builder, json_node_init_double(json_node_alloc(), value));
}

JsonBuilder *json_builder_add_boolean_value(JsonBuilder *builder, gboolean value)
{
   return json_builder_add_value(builder, json_node_init_boolean(json_node_alloc(), value));
}

/* A NULL string is passed on as a string node without text, so it is written as an empty string;
   json_builder_add_null_value is the call for a null. */
JsonBuilder *json_builder_add_string_value(JsonBuilder *builder, const gchar *value)
{
   return json_builder_add_value(builder, json_node_init_string(json_node_alloc(), value));
}

JsonBuilder *json_builder_add_null_value(JsonBuilder *builder)
{
   return json_builder_add_value(builder, json_node_init_null(json_node_alloc()));
}

JsonBuilder *json_builder_set_member_name(JsonBuilder *builder, const gchar *member_name)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder) && member_name != NULL, NULL);
   Open *open = g_queue_peek_head(&builder->priv->stack);
   /* Refused unless the innermost open container is an object with no name waiting, so two names
      in a row give a critical and the first name stays. */
   g_return_val_if_fail(open != NULL && open->node->type == JSON_NODE_OBJECT && open->memberName == NULL, NULL);
   open->memberName = g_strdup(member_name);
   return builder;
}

/* Opens a container, which replaces the root when it is the outermost. */
static JsonBuilder *Begin(JsonBuilder *builder, JsonNode *node)
{
   Open *outer = g_queue_peek_head(&builder->priv->stack);
   /* A container inside an object needs a name just as a plain value does. Checking it at the
      start means that the name is there when End later places the container. */
   if (outer != NULL && outer->node->type == JSON_NODE_OBJECT && outer->memberName == NULL) {
      json_node_unref(node);
      g_return_val_if_fail(outer->memberName != NULL, NULL);
   }
   Open *open = g_new0(Open, 1);
   open->node = node;
   /* The root is left alone here. It changes in End, when the outermost container closes, so until
      then json_builder_get_root still answers with the previous tree. */
   g_queue_push_head(&builder->priv->stack, open);
   return builder;
}

static JsonBuilder *End(JsonBuilder *builder, JsonNodeType type)
{
   Open *open = g_queue_peek_head(&builder->priv->stack);
   /* The container must be the innermost one and of the kind being closed, with no name left
      without a value. Otherwise nothing changes and the container stays open. */
   g_return_val_if_fail(open != NULL && open->node->type == type && open->memberName == NULL, NULL);
   /* Taken off before Place runs, so that Place finds the parent at the head of the stack and not
      the container itself. */
   g_queue_pop_head(&builder->priv->stack);
   JsonNode *node = open->node;
   g_free(open);
   if (g_queue_is_empty(&builder->priv->stack)) {
      if (builder->priv->root != NULL) {
         json_node_unref(builder->priv->root);
      }
      builder->priv->root = node;
      return builder;
   }
   return Place(builder, node) ? builder : NULL;
}

JsonBuilder *json_builder_begin_object(JsonBuilder *builder)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder), NULL);
   JsonObject *object = json_object_new();
   JsonNode *node = json_node_init_object(json_node_alloc(), object);
   json_object_unref(object);
   /* Begin takes over the node, which by now holds the sole reference to the new object. */
   return Begin(builder, node);
}

JsonBuilder *json_builder_end_object(JsonBuilder *builder)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder), NULL);
   return End(builder, JSON_NODE_OBJECT);
}

JsonBuilder *json_builder_begin_array(JsonBuilder *builder)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder), NULL);
   JsonArray *array = json_array_new();
   JsonNode *node = json_node_init_array(json_node_alloc(), array);
   json_array_unref(array);
   return Begin(builder, node);
}

JsonBuilder *json_builder_end_array(JsonBuilder *builder)
{
   g_return_val_if_fail(JSON_IS_BUILDER(builder), NULL);
   return End(builder, JSON_NODE_ARRAY);
}

/* --- the generator --------------------------------------------------------------------------- */

struct _JsonGeneratorPrivate {
   JsonNode *root;
   gboolean pretty;
   guint indent;
   gunichar indentChar;
};

G_DEFINE_TYPE_WITH_PRIVATE(JsonGenerator, json_generator, G_TYPE_OBJECT)

static void json_generator_finalize(GObject *object)
{
   JsonGenerator *generator = JSON_GENERATOR(object);
   if (generator->priv->root != NULL) {
      json_node_unref(generator->priv->root);
   }
   G_OBJECT_CLASS(json_generator_parent_class)->finalize(object);
}

static void json_generator_class_init(JsonGeneratorClass *klass)
{
   G_OBJECT_CLASS(klass)->finalize = json_generator_finalize;
}

static void json_generator_init(JsonGenerator *generator)
{
   generator->priv = json_generator_get_instance_private(generator);
   /* Set here because the zero-filled private data would otherwise give no indent at all. `pretty`
      is left FALSE, so output is compact until it is asked for. */
   generator->priv->indent = 2;
   generator->priv->indentChar = ' ';
}

JsonGenerator *json_generator_new(void)
{
   return g_object_new(JSON_TYPE_GENERATOR, NULL);
}

void json_generator_set_root(JsonGenerator *generator, JsonNode *node)
{
   g_return_if_fail(JSON_IS_GENERATOR(generator));
   if (generator->priv->root != NULL) {
      json_node_unref(generator->priv->root);
   }
   /* The copy shares its object or array with `node`, so changes made to that container before
      json_generator_to_data still appear in the output. Replacing the content of the caller's node
      itself does not. */
   generator->priv->root = node != NULL ? json_node_copy(node) : NULL;
}

JsonNode *json_generator_get_root(JsonGenerator *generator)
{
   g_return_val_if_fail(JSON_IS_GENERATOR(generator), NULL);
   return generator->priv->root;
}

void json_generator_set_pretty(JsonGenerator *generator, gboolean is_pretty)
{
   g_return_if_fail(JSON_IS_GENERATOR(generator));
   generator->priv->pretty = is_pretty != FALSE;
}

gboolean json_generator_get_pretty(JsonGenerator *generator)
{
   g_return_val_if_fail(JSON_IS_GENERATOR(generator), FALSE);
   return generator->priv->pretty;
}

void json_generator_set_indent(JsonGenerator *generator, guint indent_level)
{
   g_return_if_fail(JSON_IS_GENERATOR(generator));
   generator->priv->indent = indent_level;
}

void json_generator_set_indent_char(JsonGenerator *generator, gunichar indent_char)
{
   g_return_if_fail(JSON_IS_GENERATOR(generator));
   generator->priv->indentChar = indent_char;
}

/* Writes the text in quotes. Bytes from 0x20 up, other than the quote and backslash, pass through
   unchanged, so UTF-8 text stays readable and "/" is not escaped. The text must not be NULL. */
static void Escaped(GString *out, const gchar *text)
{
   g_string_append_c(out, '"');
   for (const guchar *p = (const guchar *)text; *p != '\0'; p++) {
      switch (*p) {
      case '"': g_string_append(out, "\\\""); break;
      case '\\': g_string_append(out, "\\\\"); break;
      case '\b': g_string_append(out, "\\b"); break;
      case '\f': g_string_append(out, "\\f"); break;
      case '\n': g_string_append(out, "\\n"); break;
      case '\r': g_string_append(out, "\\r"); break;
      case '\t': g_string_append(out, "\\t"); break;
      default:
         if (*p < 0x20) {
            g_string_append_printf(out, "\\u%04x", *p);
         } else {
            g_string_append_c(out, (gchar)*p);
         }
      }
   }
   g_string_append_c(out, '"');
}

/* Writes nothing in compact mode, so callers need not ask. With the default indent of 2, level 3
   gives six characters. */
static void Indent(JsonGeneratorPrivate *priv, GString *out, guint level)
{
   if (priv->pretty) {
      for (guint i = 0; i < level * priv->indent; i++) {
         g_string_append_unichar(out, priv->indentChar);
      }
   }
}

/* Writes one node with its indent and, for an object member, its name; `name` is NULL for the root
   and for array elements. The line break after a nested node is left to its container, so the
   result has no newline at the end. */
static void Dump(JsonGeneratorPrivate *priv, GString *out, guint level, const gchar *name, JsonNode *node)
{
   Indent(priv, out, level);
   if (name != NULL) {
      Escaped(out, name);
      g_string_append(out, priv->pretty ? " : " : ":");
   }
   switch (node->type) {
   case JSON_NODE_NULL:
      g_string_append(out, "null");
      break;
   case JSON_NODE_VALUE:
      if (!node->hasValue) {
         g_string_append(out, "null");
         break;
      }
      switch (node->kind) {
      case VALUE_INT: g_string_append_printf(out, "%" G_GINT64_FORMAT, node->number); break;
      case VALUE_BOOLEAN: g_string_append(out, node->number != 0 ? "true" : "false"); break;
      case VALUE_STRING: Escaped(out, node->text != NULL ? node->text : ""); break;
      case VALUE_DOUBLE: {
         gchar buffer[G_ASCII_DTOSTR_BUF_SIZE];
         /* Writes enough digits to get the same real back, so 0.1 comes out as
            0.10000000000000001, and uses a point whatever the locale. */
         g_ascii_dtostr(buffer, sizeof buffer, node->real);
         g_string_append(out, buffer);
         /* A whole real such as 3.0 is written by the call above as "3", which would be read back
            as an integer. */
         if (strchr(buffer, '.') == NULL) {
            g_string_append(out, ".0");      /* a real stays a real, as json-glib has it (1e+21.0, inf.0) */
         }
         break;
      }
      }
      break;
   case JSON_NODE_ARRAY: {
      JsonArray *array = node->data.array;
      guint length = array != NULL ? array->elements->len : 0;
      g_string_append_c(out, '[');
      if (length == 0) {
         g_string_append_c(out, ']');     /* "[]", pretty or not */
         break;
      }
      if (priv->pretty) {
         g_string_append_c(out, '\n');
      }
      for (guint i = 0; i < length; i++) {
         /* Elements sit one level deeper than the bracket: in a pretty {"a":[1]} the member is at
            level 1 and the 1 at level 2, four spaces in. */
         Dump(priv, out, level + 1, NULL, g_ptr_array_index(array->elements, i));
         if (i + 1 != length) {
            g_string_append_c(out, ',');
         }
         if (priv->pretty) {
            g_string_append_c(out, '\n');
         }
      }
      /* The closing bracket lines up with the line that opened the array, hence `level` and not
         level + 1. */
      Indent(priv, out, level);
      g_string_append_c(out, ']');
      break;
   }
   case JSON_NODE_OBJECT: {
      JsonObject *object = node->data.object;
      g_string_append_c(out, '{');
      /* An empty object is "{", the indent of its level, "}" when pretty. */
      if (priv->pretty && object != NULL && object->ordered.length > 0) {
         g_string_append_c(out, '\n');
      }
      for (GList *l = object != NULL ? object->ordered.head : NULL; l != NULL; l = l->next) {
         Dump(priv, out, level + 1, l->data, g_hash_table_lookup(object->members, l->data));
         if (l->next != NULL) {
            g_string_append_c(out, ',');
         }
         if (priv->pretty) {
            g_string_append_c(out, '\n');
         }
      }
      /* Runs for empty objects as well: in a pretty {"a":{}} the inner object is at level 1 and
         comes out as "{  }", while an empty root, at level 0, is "{}". */
      Indent(priv, out, level);
      g_string_append_c(out, '}');
      break;
   }
   }
}

/* The caller frees the result with g_free. Without a root it is an empty string of length 0, not
   NULL. `length` may be NULL. */
gchar *json_generator_to_data(JsonGenerator *generator, gsize *length)
{
   g_return_val_if_fail(JSON_IS_GENERATOR(generator), NULL);
   GString *out = g_string_new(NULL);
   if (generator->priv->root != NULL) {
      Dump(generator->priv, out, 0, NULL, generator->priv->root);
   }
   if (length != NULL) {
      *length = out->len;
   }
   return g_string_free(out, FALSE);
}

gboolean json_generator_to_file(JsonGenerator *generator, const gchar *filename, GError **error)
{
   g_return_val_if_fail(JSON_IS_GENERATOR(generator) && filename != NULL, FALSE);
   gsize length = 0;
   gchar *text = json_generator_to_data(generator, &length);
   /* The length goes along so that exactly the generated bytes are written. g_file_set_contents
      replaces an existing file and sets `error` when it fails. */
   gboolean ok = g_file_set_contents(filename, text, (gssize)length, error);
   g_free(text);
   return ok;
}

/* Uses a generator for this one call, with its default indent when pretty. The node stays the
   caller's, and the returned text is for the caller to g_free. */
gchar *json_to_string(JsonNode *node, gboolean pretty)
{
   g_return_val_if_fail(node != NULL, NULL);
   JsonGenerator *generator = json_generator_new();
   json_generator_set_root(generator, node);
   json_generator_set_pretty(generator, pretty);
   gchar *text = json_generator_to_data(generator, NULL);
   g_object_unref(generator);
   return text;
}

/* Returns a node the caller must unref, or NULL with `error` set. */
JsonNode *json_from_string(const char *str, GError **error)
{
   g_return_val_if_fail(str != NULL, NULL);
   JsonParser *parser = json_parser_new();
   JsonNode *root = NULL;
   if (json_parser_load_from_data(parser, str, -1, error)) {
      root = json_parser_steal_root(parser);
      /* Loading an empty text succeeds without a root, but here NULL has to mean an error, so one
         is made for that case. */
      if (root == NULL) {
         g_set_error_literal(error, JSON_PARSER_ERROR, JSON_PARSER_ERROR_PARSE, "<data>:1:1: Parse error: empty data");
      }
   }
   /* The root was taken out of the parser above, so it survives this. */
   g_object_unref(parser);
   return root;
}
