/* Defines one zero-initialised global int, giving the translation unit one declaration. */
int layer_rule_empty;
